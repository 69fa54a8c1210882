// Font stacks cut to the families a font configuration can draw, against a private
// configuration of one installed font and a few aliases of each binding.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/shell/drawable_fonts.h"
#include "support/temp_home.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using platform::shell::drawable_font_stack;
using platform::shell::drawable_font_style_sheet;

constexpr const char* SANS_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Must run before anything in the process loads the font configuration.
void use_private_font_configuration(const fs::path& dir) {
    fs::create_directories(dir / "fonts");
    fs::copy_file(SANS_FONT, dir / "fonts" / "DejaVuSans.ttf");
    std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
        << "<dir>" << (dir / "fonts").string() << "</dir>\n<cachedir>" << (dir / "cache").string() << "</cachedir>\n"
        // A metric alias, as the system's configuration gives Arial.
        << "<alias binding=\"same\"><family>Arial</family><accept><family>DejaVu Sans</family></accept></alias>\n"
        << "<alias binding=\"strong\"><family>Strong Gone</family><prefer><family>Not Here</family></prefer></alias>\n"
        << "<alias><family>Weak Alias</family><default><family>DejaVu Sans</family></default></alias>\n"
        // Every family ends in the installed one, as the system's defaults do.
        << "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\"><string>DejaVu Sans</string></edit></match>\n"
        << "</fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
}

TEST(DrawableFonts, KeepsOnlyFamiliesAnInstalledFontAnswersTo) {
    if (!fs::exists(SANS_FONT)) GTEST_SKIP() << "no " << SANS_FONT;
    TempDir dir("ql-fonts");
    use_private_font_configuration(dir.path());

    struct Case {
        const char* stack;
        const char* drawable;
    };
    const Case cases[] = {
        {"Gone, sans-serif", "sans-serif"},
        // The page's own stack: only the metric alias and the generic family draw.
        {R"(-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Helvetica Neue", Arial, sans-serif)",
         "Arial, sans-serif"},
        {R"('dejavu  SANS', serif)", R"('dejavu  SANS', serif)"},
        {"DejaVu   Sans, monospace", "DejaVu   Sans, monospace"},
        // An alias of its own counts, whatever its binding; the default every family gets does not.
        {R"("Weak Alias", serif)", R"("Weak Alias", serif)"},
        {R"("Strong Gone", fantasy)", "fantasy"},
        {R"("Gone, with a comma", "A \"quoted\" Gone", cursive)", "cursive"},
        {"system-ui, ui-monospace, var(--other), -webkit-body, Gone", "system-ui, ui-monospace, var(--other), -webkit-body"},
        // Nothing would be left: the list stays as it is.
        {R"(Gone, "Also Gone")", R"(Gone, "Also Gone")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stack);
        EXPECT_EQ(drawable_font_stack(c.stack), c.drawable);
    }

    EXPECT_EQ(drawable_font_style_sheet({{"--font-sans", "Gone, sans-serif"},
                                         {"--font-mono", "monospace"},
                                         {"color", "Gone, serif"},
                                         {"--font-odd", "Gone; color: red, serif"}}),
              ":root{--font-sans:sans-serif !important;}");
    EXPECT_EQ(drawable_font_style_sheet({{"--font-mono", "Arial, monospace"}}), "");
}

}  // namespace
}  // namespace ql::test
