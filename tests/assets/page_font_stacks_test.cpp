// The font stacks the embedded pages declare, read from their style sheet.

#include <gtest/gtest.h>

#include "assets/page_font_stacks.h"

namespace ql::assets {
namespace {

// Only a complete declaration of exactly this property counts. A longer name such as
// --font-sans-wide, a use inside var() and a value with no semicolon or brace after it are passed
// over, and spaces around the value are trimmed.
TEST(PageFontStacks, ReadsTheFirstDeclarationOfTheProperty) {
    struct Case {
        const char* css;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {":root,:host{--font-sans:A, \"B C\", sans-serif;--font-mono:M}", "A, \"B C\", sans-serif"},
        {"@layer theme{:root{\n  --font-sans-wide: X;\n  --font-sans : Y ;}}", "Y"},
        {"body{font-family:var(--font-sans)}", std::nullopt},
        {"a{--font-sans:first}b{--font-sans:second}", "first"},
        {"a{--font-sans:unterminated", std::nullopt},
        {"a{color:red}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css);
        EXPECT_EQ(css_custom_property(c.css, "--font-sans"), c.value);
    }
}

// Every font-family of the built style sheets goes through the properties the shell cuts.
TEST(PageFontStacks, TheEmbeddedStyleSheetDeclaresBothAndUsesOnlyThem) {
    const AssetSource assets;
    const auto stacks = page_font_stacks(assets);
    // The entries are indexed below, so the count has to be asserted first. Their order is fixed
    // as well: sans before mono.
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_EQ(stacks[0].first, "--font-sans");
    EXPECT_TRUE(stacks[0].second.ends_with("Arial, sans-serif")) << stacks[0].second;
    EXPECT_EQ(stacks[1].first, "--font-mono");
    for (const auto& stored : assets.iterate()) {
        if (!stored.key.ends_with(".css")) continue;
        const auto css = assets.get(stored.key);
        ASSERT_TRUE(css.has_value());
        // This text also occurs at the end of --default-font-family: and
        // --default-mono-font-family:, so the definitions of those properties are checked along
        // with the plain declarations.
        for (auto at = css->find("font-family:"); at != std::string::npos; at = css->find("font-family:", at + 1)) {
            // 12 is the length of "font-family:". For "font-family:var(--font-sans);" the
            // semicolon is at 28, which leaves 16 characters, the whole var() term.
            const auto value = css->substr(at + 12, css->find_first_of(";}", at) - at - 12);
            SCOPED_TRACE(value);
            // The default properties are matched without a closing bracket, so a fallback value
            // after a comma is accepted.
            EXPECT_TRUE(value.starts_with("var(--font-sans)") || value.starts_with("var(--font-mono)") ||
                        value.starts_with("var(--default-font-family") || value.starts_with("var(--default-mono-font-family"));
        }
        EXPECT_NE(css->find("--default-font-family:var(--font-sans)"), std::string::npos);
        EXPECT_NE(css->find("--default-mono-font-family:var(--font-mono)"), std::string::npos);
    }
}

}  // namespace
}  // namespace ql::assets
