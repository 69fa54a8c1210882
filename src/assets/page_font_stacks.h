#pragma once
// The font stacks the embedded pages declare: the custom properties of the front end's style
// sheet through which every font-family of the main window's pages goes.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_source.h"

namespace ql::assets {

// The custom properties that hold the pages' font-family lists.
inline constexpr std::string_view PAGE_FONT_PROPERTIES[] = {"--font-sans", "--font-mono"};

// The value of the first declaration of a custom property in a style sheet, trimmed; nothing
// when it is not declared.
std::optional<std::string> css_custom_property(std::string_view css, std::string_view name);

// Each of PAGE_FONT_PROPERTIES with its value in the embedded style sheets (those declared).
std::vector<std::pair<std::string, std::string>> page_font_stacks(const AssetSource& assets);

}  // namespace ql::assets
