/*
 * Picks the content type of a served file. content_type_for() settles ".svg" by name, then lets
 * sniff_content_type() compare the leading bytes with known signatures and HTML openers, and turns
 * to by_extension() when nothing matches. Content thus outranks the name: PNG bytes requested as
 * "photo.txt" are served as image/png.
 */
#include "assets/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ql::assets {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Only `s` is folded to lower case, so the prefix must already be written in it.
bool starts_with_ci(std::string_view s, std::string_view lower_prefix) {
    if (s.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != lower_prefix[i]) return false;
    return true;
}

bool looks_like_html(std::string_view bytes) {
    // A UTF-8 byte order mark and then white space may precede the first tag, so both are skipped
    // before comparing.
    if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::size_t i = 0;
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
    bytes.remove_prefix(i);
    static constexpr std::array<std::string_view, 8> OPENERS = {
        "<!doctype html", "<html", "<head", "<body", "<script", "<title", "<!--", "<meta"};
    return std::any_of(OPENERS.begin(), OPENERS.end(), [&](std::string_view o) { return starts_with_ci(bytes, o); });
}

// Looks at the last path component only: "app.min.js" gives "js", while "v1.2/readme" gives an
// empty extension.
std::string_view extension_of(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

std::string by_extension(std::string_view path) {
    std::string ext(extension_of(path));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext.empty() || ext == "bin") return "application/octet-stream";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
    if (ext == "csv") return "text/csv";
    if (ext == "html") return "text/html";
    if (ext == "ico") return "image/vnd.microsoft.icon";
    if (ext == "json") return "application/json";
    if (ext == "jsonld") return "application/ld+json";
    if (ext == "mp4") return "video/mp4";
    if (ext == "rtf") return "application/rtf";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "txt") return "text/plain";
    // An unknown extension ends up as HTML, unlike a missing one, which is served as plain bytes
    // above.
    return "text/html";
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view b) {
    if (starts_with(b, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with(b, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "image/gif";
    // Bytes 4 to 7 hold the RIFF size and are skipped. The length test comes first because
    // substr(8, 4) throws on fewer than 8 bytes.
    if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    // The explicit length is needed: the literal begins with a zero byte and would otherwise
    // become an empty prefix that matches everything.
    if (starts_with(b, std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
    if (starts_with(b, "wOFF")) return "font/woff";
    if (starts_with(b, "wOF2")) return "font/woff2";
    if (starts_with(b, "%PDF-")) return "application/pdf";
    if (looks_like_html(b)) return "text/html";
    return std::nullopt;
}

std::string content_type_for(std::string_view request_path, std::string_view bytes) {
    // Comes before sniffing because an SVG that opens with a "<!--" comment would be recognised as
    // HTML.
    if (request_path.ends_with(".svg")) return "image/svg+xml";
    auto sniffed = sniff_content_type(bytes);
    if (sniffed && *sniffed != "text/plain") return std::string(*sniffed);
    return by_extension(request_path);
}

}  // namespace ql::assets
