/*
 * Checks two small functions that work on paths. request_asset_path reduces a request to a
 * relative asset path by dropping scheme, host, query, fragment and outer slashes and decoding
 * percent escapes. content_type_for picks a media type from the path and the bytes.
 */
#include <gtest/gtest.h>

#include "assets/content_type.h"
#include "assets/request_path.h"

using namespace ql::assets;

TEST(RequestPath, NormalisesTheRequestedPath) {
    struct Case {
        const char* request;
        const char* path;
    };
    // An empty remainder becomes index.html, other paths get no file name added, and the case of
    // letters is kept. So "/history/" gives "history", and finding its document is left to the
    // lookup.
    const Case cases[] = {
        {"/", "index.html"},
        {"", "index.html"},
        {"quorumlane://localhost", "index.html"},
        {"quorumlane://localhost/history/?x=1#top", "history"},
        {"/history", "history"},
        {"/history/", "history"},
        {"/hist%6Fry/", "history"},
        {"/history/index.txt?_rsc=abc", "history/index.txt"},
        {"/a%2", "a%2"},                    // malformed escape stays as written
        {"/a%zz", "a%zz"},
        {"/%E4%BC%9A", "\xE4\xBC\x9A"},     // UTF-8 escapes decode
        {"/%FF", "\xEF\xBF\xBD"},           // invalid UTF-8 becomes the replacement character
        {"/History/", "History"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(request_asset_path(c.request), c.path);
    }
}

TEST(ContentType, FromNameThenContentThenExtension) {
    struct Case {
        const char* path;
        std::string bytes;
        const char* type;
    };
    // The .svg name wins at once, a recognised signature then beats the extension, and the
    // extension decides last, whatever its case. Without an extension the type is
    // application/octet-stream, with an unknown one it is text/html.
    const Case cases[] = {
        {"logo.svg", "<svg/>", "image/svg+xml"},
        {"missing.png", "<!DOCTYPE html><html>", "text/html"},      // the content decides
        {"x.txt", "\x89PNG\r\n\x1A\n....", "image/png"},
        {"history", "  <!doctype html>", "text/html"},
        {"history/index.txt", "1:I[1,[]]", "text/plain"},
        {"a.js", "console.log(1)", "text/javascript"},
        {"a.mjs", "export {}", "text/javascript"},
        {"a.css", "a{}", "text/css"},
        {"serve.json", "{}", "application/json"},
        {"a.ico", "x", "image/vnd.microsoft.icon"},
        {"noext", "abc", "application/octet-stream"},
        {"a.weird", "abc", "text/html"},
        {"A.JSON", "{}", "application/json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_for(c.path, c.bytes), c.type);
    }
}
