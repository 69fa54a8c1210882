#pragma once
// A tray menu as plain rows (no toolkit types).

#include <optional>
#include <string>
#include <vector>

namespace ql::platform::tray {

struct MenuRow {
    std::optional<std::string> id{};  // none: a status line or a separator
    std::string label{};
    bool enabled = true;
    bool separator = false;
    friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

using Menu = std::vector<MenuRow>;

}  // namespace ql::platform::tray
