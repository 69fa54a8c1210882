/*
 * Checks the scan that prepares a document before it is stored. prepare_document adds a nonce
 * attribute to style elements that lack one and collects the text of scripts without src, leaving
 * the rest of the markup as it was. Each row gives the input, the expected markup and the expected
 * script texts.
 */
#include <gtest/gtest.h>

#include "html_scan.h"

using ql::asset_packer::prepare_document;

TEST(HtmlScan, MarksInlineStylesAndCollectsInlineScripts) {
    struct Case {
        const char* name;
        const char* html;
        const char* prepared;
        // An empty list means that no inline script was found, while a list with one empty string
        // means that one was found without text. The last row depends on this difference.
        std::vector<std::string> scripts;
    };
    const Case cases[] = {
        {"style gets the placeholder", "<style>a{}</style>", "<style nonce=\"N\">a{}</style>", {}},
        {"style with attributes", "<style media=\"print\">a{}</style>", "<style media=\"print\" nonce=\"N\">a{}</style>", {}},
        {"existing nonce kept", "<style nonce=\"x\">a{}</style>", "<style nonce=\"x\">a{}</style>", {}},
        {"upper-case tags", "<STYLE>a{}</STYLE><SCRIPT>b</SCRIPT>", "<STYLE nonce=\"N\">a{}</STYLE><SCRIPT>b</SCRIPT>", {"b"}},
        {"script with src is a file", "<script src=\"/a.js\" async></script>", "<script src=\"/a.js\" async></script>", {}},
        {"inline script text exact", "<script>\n var a = '<b>';\n</script>", "<script>\n var a = '<b>';\n</script>", {"\n var a = '<b>';\n"}},
        {"quoted > in an attribute", "<script data-x=\"a>b\">y()</script>", "<script data-x=\"a>b\">y()</script>", {"y()"}},
        {"comment hides a script", "<!-- <script>no</script> --><script>yes</script>", "<!-- <script>no</script> --><script>yes</script>", {"yes"}},
        {"not a style tag", "<styles>a</styles><scripted>b</scripted>", "<styles>a</styles><scripted>b</scripted>", {}},
        {"empty inline script", "<script></script>", "<script></script>", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the text written into each added nonce attribute.
        auto doc = prepare_document(c.html, "N");
        EXPECT_EQ(doc.html, c.prepared);
        EXPECT_EQ(doc.inline_scripts, c.scripts);
    }
}
