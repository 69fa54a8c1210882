#include "platform/shell/drawable_fonts.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>

#include <fontconfig/fontconfig.h>

namespace ql::platform::shell {
namespace {

struct FontListMember {
    std::string text;  // as written, quotes included
    std::string name;  // the family name
    bool quoted = false;
};

std::vector<FontListMember> split_font_list(std::string_view list) {
    std::vector<FontListMember> members;
    FontListMember current;
    char quote = 0;
    auto finish = [&] {
        auto& t = current.text;
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
        auto first = t.find_first_not_of(" \t\r\n");
        t = first == std::string::npos ? std::string() : t.substr(first);
        if (!current.quoted) {
            // Unquoted names are identifiers separated by white space, which counts as one blank.
            std::string name;
            bool blank = false;
            for (char c : t) {
                if (std::isspace(static_cast<unsigned char>(c))) blank = true;
                else {
                    if (blank && !name.empty()) name += ' ';
                    blank = false;
                    name += c;
                }
            }
            current.name = name;
        }
        if (!t.empty()) members.push_back(std::move(current));
        current = {};
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (quote) {
            current.text += c;
            if (c == '\\' && i + 1 < list.size()) {
                current.text += list[++i];
                current.name += list[i];
            } else if (c == quote) {
                quote = 0;
            } else {
                current.name += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            current.quoted = true;
            current.text += c;
        } else if (c == ',') {
            finish();
        } else {
            current.text += c;
        }
    }
    finish();
    return members;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A generic family, a keyword or a function: the engine resolves it itself.
bool is_font_keyword(const FontListMember& m) {
    if (m.quoted) return false;
    if (m.text.find('(') != std::string::npos) return true;
    static const std::set<std::string, std::less<>> keywords = {
        "serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "ui-serif", "ui-sans-serif",
        "ui-monospace", "ui-rounded", "emoji", "math", "fangsong", "inherit", "initial", "unset", "revert",
        "revert-layer"};
    const auto name = lower_ascii(m.name);
    return keywords.count(name) > 0 || name.rfind("-webkit-", 0) == 0;
}

// fontconfig compares family names without regard to case or blanks.
std::string family_key(std::string_view name) {
    std::string key;
    for (char c : name)
        if (!std::isspace(static_cast<unsigned char>(c))) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

const std::set<std::string>& installed_family_keys() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> found;
        std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> all(FcPatternCreate(), FcPatternDestroy);
        std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> families(FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                              FcObjectSetDestroy);
        if (!all || !families) return found;
        std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(FcFontList(nullptr, all.get(), families.get()),
                                                                      FcFontSetDestroy);
        if (!fonts) return found;
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
                found.insert(family_key(reinterpret_cast<const char*>(family)));
        }
        return found;
    }();
    return keys;
}

// The families the configuration puts in a family's place, in order, for a document language
// (empty: none); languages steer some of the configuration's choices.
std::vector<std::string> substituted_families(const std::string& family, const char* lang) {
    std::vector<std::string> families;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str())))
        return families;
    if (*lang && !FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang))) return families;
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return families;
    FcDefaultSubstitute(pattern.get());
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(pattern.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i)
        families.emplace_back(reinterpret_cast<const char*>(name));
    return families;
}

// The interface languages' document languages, and none.
constexpr const char* FONT_LANGUAGES[] = {"", "en", "zh-cn", "zh-tw", "ko", "ja"};

// True when the family is installed or the configuration names an installed family for it in
// particular: an alias of any binding (Arial's metric aliases, or a weak one such as Helvetica
// to Nimbus Sans, which the engine takes for Arial too). What every family gets, the defaults
// appended to a name no rule knows, is no alias of it: the engine skips a family found only
// there.
bool family_is_drawable(const std::string& name) {
    const auto& installed = installed_family_keys();
    if (installed.count(family_key(name))) return true;
    for (const char* lang : FONT_LANGUAGES) {
        const auto defaults = substituted_families("ql unknown family 7f3a", lang);
        const auto own = substituted_families(name, lang);
        if (own.empty() || defaults.empty()) return true;  // keep what cannot be checked
        std::size_t shared_tail = 0;
        while (shared_tail + 1 < own.size() && shared_tail + 1 < defaults.size() &&
               own[own.size() - 1 - shared_tail] == defaults[defaults.size() - 1 - shared_tail])
            ++shared_tail;
        for (std::size_t i = 0; i + shared_tail < own.size(); ++i)
            if (installed.count(family_key(own[i]))) return true;
    }
    return false;
}

bool safe_in_declaration(std::string_view text) { return text.find_first_of(";{}<>") == std::string_view::npos; }

}  // namespace

std::string drawable_font_stack(std::string_view css_stack) {
    static std::once_flag fonts_loaded;
    std::call_once(fonts_loaded, [] { FcInit(); });
    std::string kept;
    for (const auto& member : split_font_list(css_stack)) {
        if (!is_font_keyword(member) && !family_is_drawable(member.name)) continue;
        if (!kept.empty()) kept += ", ";
        kept += member.text;
    }
    return kept.empty() ? std::string(css_stack) : kept;
}

std::string drawable_font_style_sheet(const std::vector<std::pair<std::string, std::string>>& stacks) {
    std::string declarations;
    for (const auto& [property, stack] : stacks) {
        if (property.rfind("--", 0) != 0 || !safe_in_declaration(property) || !safe_in_declaration(stack)) continue;
        const auto drawable = drawable_font_stack(stack);
        if (drawable == stack) continue;
        // User-level and important: above the pages' own declarations of the same property.
        declarations += property + ":" + drawable + " !important;";
    }
    return declarations.empty() ? std::string() : ":root{" + declarations + "}";
}

}  // namespace ql::platform::shell
