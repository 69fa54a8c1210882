#pragma once
// The application's one capability: which windows its permissions apply to and which
// permissions of the shell and its plug-ins it names.

#include <string>
#include <string_view>
#include <vector>

namespace ql::config {

// "plugin:permission" or "core:group:permission".
struct PermissionId {
    std::string scope;  // "fs", "dialog", "core:window", …
    std::string name;   // "default", "allow-minimize", …

    // Throws std::invalid_argument when the text is not a permission identifier.
    static PermissionId parse(std::string_view text);
    std::string to_string() const { return scope + ":" + name; }
    bool operator==(const PermissionId&) const = default;
};

struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;
    bool local = true;                     // the application's own pages only
    std::vector<std::string> remote_urls;  // none: outside pages get nothing
    std::vector<PermissionId> permissions;
    std::vector<std::string> fs_scope_allow;  // the scope carried by "fs:scope"

    bool grants(std::string_view permission) const;
};

// Parses every permission identifier: throws on one that does not parse.
Capability main_capability();

}  // namespace ql::config
