// The Hy-MT2 engine's checks and the generate request it sends.

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "model_download/models_directory.h"
#include "translation/hymt2_translation.h"
#include "translation/local_engines.h"

namespace ql::translation {
namespace {

// Exercises translate_with_hymt2 up to the point where a model would be needed, and pins the
// request that hymt2_request builds and llama_request_line serializes. The fixture points the
// models directory into a temporary home, so a model installed on the machine is not found there
// and the installation error is predictable. The request tests depend only on their arguments and
// use no fixture.
class Hymt2 : public ::testing::Test {
protected:
    test::TempHome home;
    void SetUp() override {
        ASSERT_TRUE(model_download::set_models_directory_custom((home.home() / "models").string()));
    }
};

TEST_F(Hymt2, ChecksComeBeforeTheInstallation) {
    struct Case {
        const char* text;
        const char* direction;
        const char* error;  // nullptr: answers ""
    };
    // The rows show the order of the checks: equal languages and a malformed direction are
    // reported although no model is installed, and blank text succeeds with an empty answer. Only
    // the last row gets past all of these and reaches the installation check.
    const Case cases[] = {
        {"你好", "zh-zh", "源语言与目标语言相同，无需翻译"},
        {"你好", "en", "不支持的翻译方向: en"},
        {" \n\t ", "zh-en", nullptr},
        {"你好", "zh-en", "Hy-MT2 翻译模型未安装，请先到设置页下载。"},
    };
    for (const auto& c : cases) {
        auto r = translate_with_hymt2(c.text, c.direction, false, nullptr);
        if (c.error) {
            ASSERT_FALSE(r) << c.direction;
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, "");
        }
    }
    // A model folder without a .gguf file is not an installation.
    std::filesystem::create_directories(home.home() / "models" / "hy-mt2-1.8b");
    std::ofstream(home.home() / "models" / "hy-mt2-1.8b" / "model.bin") << "x";
    EXPECT_EQ(translate_with_hymt2("你好", "zh-en", false, nullptr).error().message,
              "Hy-MT2 翻译模型未安装，请先到设置页下载。");
}

TEST(Hymt2Request, LineIsByteExact) {
    const std::string stops = "\"stop_tokens\":[\"<｜hy_User｜>\",\"<｜hy_Assistant｜>\",\"<｜hy_end▁of▁sentence｜>\",\"<|endoftext|>\"]";
    // Float settings print as the exact value of the nearest single-precision number, so 0.05
    // appears as 0.05000000074505806. Keys are in alphabetical order and a newline ends the line.
    EXPECT_EQ(llama_sidecar::llama_request_line(hymt2_request("0123456789", "P", "en", "/m/x.gguf", false)),
              "{\"context_size\":4096,\"frequency_penalty\":0.05000000074505806,\"max_tokens\":64,"
              "\"model_path\":\"/m/x.gguf\",\"prompt\":\"P\",\"repeat_penalty\":1.149999976158142," +
                  stops + ",\"temperature\":0.30000001192092896,\"top_k\":20,\"top_p\":0.6000000238418579,\"type\":\"generate\"}\n");
    // Target and last argument both differ from the request above: the penalties rise to 0.15 and
    // 1.3, and a stream key appears that is otherwise left out, not written as false.
    EXPECT_EQ(llama_sidecar::llama_request_line(hymt2_request("0123456789", "P", "ko", "/m/x.gguf", true)),
              "{\"context_size\":4096,\"frequency_penalty\":0.15000000596046448,\"max_tokens\":64,"
              "\"model_path\":\"/m/x.gguf\",\"prompt\":\"P\",\"repeat_penalty\":1.2999999523162842," +
                  stops + ",\"stream\":true,\"temperature\":0.30000001192092896,\"top_k\":20,\"top_p\":0.6000000238418579,"
                          "\"type\":\"generate\"}\n");
}

TEST(Hymt2Request, TokenBudgetFollowsTheCharacterCount) {
    // Two tokens per character, held between 64 and 1024: 10 gives 20 and is raised to 64, 600
    // gives 1200 and is cut to 1024. Counting bytes would give the Chinese row 120.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {std::string(10, 'a'), 64},
        {std::string(40, 'a'), 80},
        {std::string(600, 'a'), 1024},
        {"一二三四五六七八九十一二三四五六七八九十", 64},  // 20 characters, 60 bytes
        {std::string(33, 'a'), 66},
    };
    for (const auto& [text, budget] : cases) EXPECT_EQ(hymt2_request(text, "P", "en", "m", false).max_tokens, budget) << text;
}

}  // namespace
}  // namespace ql::translation
