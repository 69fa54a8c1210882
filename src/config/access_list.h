#pragma once
// The resolved access list: which of the shell's own command keys ("plugin:group|command")
// each window may call. Only the keys the pages of that window call are in it; every grant
// is for the application's own (local) pages.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "config/capability.h"

namespace ql::config {

struct AccessList {
    // The windows whose (local) pages may reach the native side at all.
    std::set<std::string, std::less<>> windows;
    // key -> labels of the windows whose pages may call it
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> allowed;

    bool allows(std::string_view key, std::string_view window_label) const;
};

// Throws std::invalid_argument when a key is not backed by a permission of the capability or
// names a window the capability does not apply to (an inconsistency of the built-in data).
AccessList resolve_access_list(const Capability& capability);

}  // namespace ql::config
