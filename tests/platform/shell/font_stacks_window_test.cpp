// The pages' font stacks, cut to what this machine draws, draw every text as the full stacks do.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "assets/page_font_stacks.h"
#include "platform/shell/drawable_fonts.h"
#include "platform/shell/shell_fixture.h"

namespace ql::test {
namespace {

using namespace platform::shell;

// Spans of sample texts in every interface language (and symbols the fonts may lack) at the
// sizes and weights the pages use, once through the page's property and once with the full
// stack written out; answers both widths of each span under each document language.
constexpr const char* MEASURE = R"(
const texts = ["Quorumlane Transcribe History 0123456789", "录音 历史 翻译 设置 账户", "錄音 歷史 翻譯 設定 帳戶",
  "녹음 기록 번역 설정", "録音 履歴 翻訳 設定 アカウント", "→ ✓ … · — “” ½ € ñ ß Ω Д 🎙 ⏺"];
const out = [];
for (const lang of ["en-US", "zh-CN", "zh-TW", "ko-KR", "ja-JP"]) {
  document.documentElement.lang = lang;
  for (const [property, stack] of STACKS) for (const size of [12, 14, 16, 18]) for (const weight of [400, 500, 600])
    for (const text of texts) {
      const widths = [`var(${property})`, stack].map((family) => {
        const span = document.createElement("span");
        span.style.cssText = `font-family:${family};font-size:${size}px;font-weight:${weight};white-space:pre`;
        span.textContent = text;
        document.body.append(span);
        const width = span.getBoundingClientRect().width;
        span.remove();
        return width;
      });
      out.push({lang, property, size, weight, text, widths});
    }
}
return out;
)";

TEST(PageFontStacks, DrawTheSameTextsAsTheFullStacks) {
    const auto stacks = assets::page_font_stacks(assets::AssetSource());
    ASSERT_EQ(stacks.size(), std::size(assets::PAGE_FONT_PROPERTIES));
    std::string root;
    for (const auto& [property, stack] : stacks) root += property + ":" + stack + ";";
    const auto dir = std::filesystem::temp_directory_path() / "ql-font-stacks-window-test";
    std::filesystem::create_directories(dir);
    ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                         .windows = {main_window_spec()}, .data_dir = dir,
                         .assets = serve_pages({{"/index.html", {"<!doctype html><html><head><meta charset=\"utf-8\"><style>:root{" +
                                                                 root + "}</style></head><body>t</body></html>"}}}),
                         .font_stacks = stacks};
    const int code = run_shell(std::move(options), [&](Shell& shell) {
        auto main = shell.window("main");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->page_loaded(); }));
        // The page holds the cut stacks.
        for (const auto& [property, stack] : stacks) {
            SCOPED_TRACE(property);
            auto value = eval(*main, "return getComputedStyle(document.documentElement).getPropertyValue('" + property +
                                         "').trim();");
            ASSERT_TRUE(value.has_value()) << value.error().message;
            EXPECT_EQ(nlohmann::json::parse(*value).get<std::string>(), drawable_font_stack(stack));
        }
        nlohmann::json written = nlohmann::json::array();
        for (const auto& [property, stack] : stacks) written.push_back({property, stack});
        auto measured = eval(*main, "const STACKS = " + written.dump() + ";\n" + MEASURE);
        ASSERT_TRUE(measured.has_value()) << measured.error().message;
        const auto spans = nlohmann::json::parse(*measured);
        ASSERT_FALSE(spans.empty());
        for (const auto& span : spans) {
            SCOPED_TRACE(span.dump());
            EXPECT_EQ(span["widths"][0], span["widths"][1]);
        }
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace ql::test
