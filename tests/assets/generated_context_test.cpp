/*
 * Checks the values built into the program: its identity, main window, icon, plugins and assets,
 * and the two security policies. The policies are turned into text and searched for sources that
 * must or must not occur. The last test feeds the parsers for permission identifiers and versions
 * with good and malformed text, where malformed input has to throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include "assets/generated_context.h"

using namespace ql::assets;
using namespace ql::config;

TEST(GeneratedContext, IdentityWindowAndPackage) {
    GeneratedContext c = build_generated_context();
    EXPECT_EQ(c.product_name, "Quorumlane");
    EXPECT_EQ(c.version, "0.2.1");
    EXPECT_EQ(c.identifier, "com.quorumlane.app");
    EXPECT_EQ(c.package_info.version.to_string(), "0.2.1");
    EXPECT_EQ(c.package_info.crate_name, "quorumlane");

    // Must be an ASSERT, since the next line indexes the first window.
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowConfig& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quorumlane");
    EXPECT_EQ(w.width, 1100);
    EXPECT_EQ(w.height, 700);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_EQ(w.theme, WindowTheme::Light);
    EXPECT_FALSE(w.zoom_hotkeys);

    EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
    EXPECT_FALSE(c.security.asset_protocol.enabled);
    EXPECT_TRUE(c.plugins.contains("updater"));
    EXPECT_TRUE(c.assets.get("/index.html"));
}

TEST(GeneratedContext, ReleasePolicyHasNoDevelopmentSources) {
    std::string text = policy_text(release_security_policy());
    for (const char* absent : {"unsafe-eval", "localhost", "127.0.0.1", ":3118"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    for (const char* present : {"object-src 'none'", "base-uri 'self'", "form-action 'none'", "frame-src 'none'",
                                "default-src 'self'", "media-src 'self' blob: data:"})
        EXPECT_NE(text.find(present), std::string::npos) << present;

    // The development policy has to contain what the release policy must not, which shows that the
    // two are kept apart.
    std::string dev = policy_text(development_security_policy());
    EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline' 'unsafe-eval' http://localhost:3118"), std::string::npos);
}

TEST(GeneratedContext, ParsesWhatItIsGiven) {
    // The last colon separates scope from name, so a scope may contain a colon itself.
    EXPECT_EQ(PermissionId::parse("core:window:allow-minimize").scope, "core:window");
    EXPECT_EQ(PermissionId::parse("fs:scope").name, "scope");
    for (const char* bad : {"", "fs", "fs:", "core:window", ":x", "core::x", "Fs:default", "fs:a b"})
        EXPECT_THROW(PermissionId::parse(bad), std::invalid_argument) << bad;

    EXPECT_EQ(SemanticVersion::parse("1.2.3-rc.1+b5").to_string(), "1.2.3-rc.1+b5");
    // Refused in turn: a missing third number, a letter in place of a number, a leading zero, an
    // empty pre-release part and an empty middle number.
    for (const char* bad : {"0.2", "0.2.x", "01.2.3", "1.2.3-", "1..3"})
        EXPECT_THROW(SemanticVersion::parse(bad), std::invalid_argument) << bad;
}
