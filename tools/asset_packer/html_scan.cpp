/*
 * Scans HTML in one pass from left to right, without building a tree. prepare_document goes from
 * one '<' to the next, skips comments and steps over other tags; at a script or style start tag,
 * read_tag gathers the attribute names and the closing '>', and find_ci finds where the body ends.
 * Output is copied in pieces around the inserted nonce attributes, so the rest of the text keeps
 * its bytes, including the script bodies that the packer hashes.
 */
#include "html_scan.h"

#include <algorithm>
#include <cctype>

namespace ql::asset_packer {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// `word` must be lower case, as only the text is folded. `at` must not exceed text.size(), or the
// unsigned subtraction wraps.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

std::size_t find_ci(std::string_view text, std::size_t from, std::string_view word) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i)
        if (starts_with_ci(text, i, word)) return i;
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The tag that opens at `lt` with name `name`: true when the name ends there.
bool opens_tag(std::string_view text, std::size_t lt, std::string_view name) {
    if (!starts_with_ci(text, lt + 1, name)) return false;
    std::size_t after = lt + 1 + name.size();
    return after < text.size() && (is_space(text[after]) || text[after] == '>' || text[after] == '/');
}

struct Tag {
    std::size_t end;  // index of the closing '>'
    std::vector<std::string> attribute_names;
};

// Reads the attributes of a start tag whose name ends at `from`; quoted values may hold '>'.
Tag read_tag(std::string_view text, std::size_t from) {
    // An `end` of npos tells the caller that the text ran out before the closing '>'.
    Tag tag{std::string_view::npos, {}};
    std::size_t i = from;
    while (i < text.size()) {
        while (i < text.size() && (is_space(text[i]) || text[i] == '/')) ++i;
        if (i >= text.size()) break;
        if (text[i] == '>') {
            tag.end = i;
            return tag;
        }
        std::size_t name_start = i;
        while (i < text.size() && !is_space(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
        std::string name(text.substr(name_start, i - name_start));
        std::transform(name.begin(), name.end(), name.begin(), lower);
        tag.attribute_names.push_back(std::move(name));
        while (i < text.size() && is_space(text[i])) ++i;
        if (i < text.size() && text[i] == '=') {
            // An unquoted value runs to a space or '>', so the slashes in src=/a/b.js belong to
            // the value and do not start new names.
            ++i;
            while (i < text.size() && is_space(text[i])) ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                char quote = text[i++];
                while (i < text.size() && text[i] != quote) ++i;
                if (i < text.size()) ++i;
            } else {
                while (i < text.size() && !is_space(text[i]) && text[i] != '>') ++i;
            }
        }
    }
    return tag;
}

bool has_attribute(const Tag& tag, std::string_view name) {
    return std::find(tag.attribute_names.begin(), tag.attribute_names.end(), name) != tag.attribute_names.end();
}

}  // namespace

PreparedDocument prepare_document(std::string_view html, std::string_view style_nonce_placeholder) {
    PreparedDocument out;
    out.html.reserve(html.size() + 64);
    std::size_t copied = 0;  // html[0, copied) is already in out.html
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.compare(i, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", i + 4);
            // An unclosed comment swallows the rest of the document, so tags after it are not
            // looked at.
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        bool script = opens_tag(html, i, "script");
        bool style = !script && opens_tag(html, i, "style");
        if (!script && !style) {
            ++i;
            continue;
        }
        std::string_view name = script ? "script" : "style";
        Tag tag = read_tag(html, i + 1 + name.size());
        // The unfinished tag and what follows are copied unchanged by the final append.
        if (tag.end == std::string_view::npos) break;
        std::size_t body = tag.end + 1;
        std::size_t close = find_ci(html, body, script ? "</script" : "</style");
        if (close == std::string_view::npos) close = html.size();
        if (script && !has_attribute(tag, "src")) out.inline_scripts.emplace_back(html.substr(body, close - body));
        if (style && !has_attribute(tag, "nonce")) {
            // For <style>a{}</style>, tag.end is 6: "<style" is copied, the attribute is added,
            // and `copied` = 6 makes the next copy begin with the '>'.
            out.html.append(html.substr(copied, tag.end - copied));
            out.html.append(" nonce=\"").append(style_nonce_placeholder).append("\"");
            copied = tag.end;
        }
        // Resuming at the closing tag keeps a '<' inside the body, such as a "<style>" in a script
        // string, from being read as markup.
        i = close;
    }
    out.html.append(html.substr(copied));
    return out;
}

}  // namespace ql::asset_packer
