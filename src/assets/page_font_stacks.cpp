/*
 * Collects the font-family lists declared in the embedded style sheets. page_font_stacks() walks
 * the assets in table order, decompresses each ".css" entry and asks css_custom_property() for the
 * properties that have no value yet, so the first sheet to declare one wins. The search works on
 * the text around a name and does not build a parsed style sheet.
 */
#include "assets/page_font_stacks.h"

namespace ql::assets {
namespace {

bool is_css_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::optional<std::string> css_custom_property(std::string_view css, std::string_view name) {
    for (std::size_t at = css.find(name); at != std::string_view::npos; at = css.find(name, at + 1)) {
        // A declaration starts a block or follows another one; "--font-sans-x" is another name.
        std::size_t before = at;
        while (before > 0 && is_css_blank(css[before - 1])) --before;
        // Rejects uses of the property: in "var(--font-sans)" the name follows "(". A name at the
        // very start of the text is accepted.
        if (before > 0 && css[before - 1] != '{' && css[before - 1] != ';') continue;
        std::size_t colon = at + name.size();
        while (colon < css.size() && is_css_blank(css[colon])) ++colon;
        if (colon >= css.size() || css[colon] != ':') continue;
        // The last declaration of a block may omit its semicolon, so "}" ends a value too; with
        // neither, the result is nothing.
        const std::size_t end = css.find_first_of(";}", colon + 1);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view value = css.substr(colon + 1, end - colon - 1);
        while (!value.empty() && is_css_blank(value.front())) value.remove_prefix(1);
        while (!value.empty() && is_css_blank(value.back())) value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> page_font_stacks(const AssetSource& assets) {
    std::vector<std::pair<std::string, std::string>> stacks;
    for (const auto& stored : assets.iterate()) {
        if (!stored.key.ends_with(".css")) continue;
        const auto css = assets.get(stored.key);
        // A sheet that does not decompress is passed over and the others still count.
        if (!css) continue;
        for (std::string_view property : PAGE_FONT_PROPERTIES) {
            bool known = false;
            for (const auto& [name, stack] : stacks) known = known || name == property;
            if (known) continue;
            // A property found in no sheet gets no entry, so the result can be shorter than the
            // list of names.
            if (auto value = css_custom_property(*css, property)) stacks.emplace_back(std::string(property), *value);
        }
    }
    return stacks;
}

}  // namespace ql::assets
