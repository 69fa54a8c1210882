#pragma once
// Font stacks cut to what this machine can draw. The web engine tries each family of a CSS
// font-family list in turn and asks fontconfig again, at every size and weight, whether an
// absent family is an alias of what it found; for families that no font answers to that work
// only ends in skipping them. Leaving them out draws the same text with the same fonts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::platform::shell {

// The members of a CSS font-family list that can be drawn here, in their order and as written:
// generic families; families an installed font carries; families the font configuration names
// an installed family for in particular (aliases such as Arial's). The list unchanged when it
// would keep nothing. Loads the font configuration on first use; any thread.
std::string drawable_font_stack(std::string_view css_stack);

// A style sheet for the pages that sets each custom property (name, font-family list) to its
// drawable stack, above the pages' own values; empty when no stack loses a member.
std::string drawable_font_style_sheet(const std::vector<std::pair<std::string, std::string>>& stacks);

}  // namespace ql::platform::shell
