/*
 * Parses permission identifiers and assembles the one capability from a fixed table.
 * main_capability runs each table entry through PermissionId::parse, so a malformed entry surfaces
 * as an exception while the capability is built and not later at a lookup. parse splits the text
 * into scope and name, to_string joins them again, and grants compares that joined text with the
 * request.
 */
#include "config/capability.h"

#include <algorithm>
#include <stdexcept>

namespace ql::config {
namespace {

bool valid_piece(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

constexpr std::string_view PERMISSIONS[] = {
    "fs:default", "dialog:default", "updater:default", "fs:allow-read-file", "fs:read-all", "fs:write-all",
    "fs:allow-app-read", "fs:allow-app-write", "fs:allow-download-write", "fs:allow-download-read",
    "fs:scope-download", "core:path:default", "core:event:default", "core:window:default",
    "core:window:allow-start-dragging", "core:window:allow-minimize", "core:window:allow-toggle-maximize",
    "core:window:allow-maximize", "core:window:allow-unmaximize", "core:window:allow-close",
    "core:window:allow-is-maximized", "core:app:default", "core:resources:default", "core:menu:default",
    "core:tray:default", "core:window:allow-set-title", "store:default", "notification:default",
    "notification:allow-is-permission-granted", "process:default", "shell:default", "shell:allow-open", "fs:scope",
};

}  // namespace

PermissionId PermissionId::parse(std::string_view text) {
    auto bad = [&] { return std::invalid_argument("not a permission identifier: '" + std::string(text) + "'"); };
    auto first = text.find(':');
    if (first == std::string_view::npos) throw bad();
    std::string_view head = text.substr(0, first);
    std::string_view rest = text.substr(first + 1);
    PermissionId id;
    // Core identifiers carry their group in the scope: "core:window:allow-close" becomes scope
    // "core:window" and name "allow-close". Without a second colon, as in "core:default", there is
    // no group and the text is refused.
    if (head == "core") {
        auto second = rest.find(':');
        if (second == std::string_view::npos || !valid_piece(rest.substr(0, second))) throw bad();
        id.scope = "core:" + std::string(rest.substr(0, second));
        id.name = rest.substr(second + 1);
    } else {
        if (!valid_piece(head)) throw bad();
        id.scope = head;
        id.name = rest;
    }
    // Also catches surplus colons, which valid_piece does not admit: "fs:a:b" leaves the name
    // "a:b" and throws.
    if (!valid_piece(id.name)) throw bad();
    return id;
}

// Exact match only: holding "fs:default" does not answer for "fs:read-all", and a malformed
// request is simply not found.
bool Capability::grants(std::string_view permission) const {
    return std::any_of(permissions.begin(), permissions.end(),
                       [&](const PermissionId& p) { return p.to_string() == permission; });
}

Capability main_capability() {
    Capability c;
    c.identifier = "main";
    c.description = "Main window capability with file system and media access";
    c.windows = {"main", "subtitle-overlay", "floating", "summary-print"};
    for (auto p : PERMISSIONS) c.permissions.push_back(PermissionId::parse(p));
    c.fs_scope_allow = {"$APPDATA/**"};
    return c;
}

}  // namespace ql::config
