// Loading a local model folder, the two process-wide slots with their `model-loading`
// events, the installed test and unloading.

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "opus_toy.h"
#include "support/temp_home.h"
#include "model_download/models_directory.h"
#include "translation/local_engines.h"

namespace ql::translation {
namespace {

using nlohmann::json;

// Round i leaves only the first i files in place, so the named path pins the check order encoder,
// decoder, tokenizer. In the round with i = 1 both the tokenizer and the decoder are gone, and the
// decoder is the one reported.
TEST(OpusEngineLoad, NamesTheFirstMissingFileInOrder) {
    test::TempDir dir{"ql-opus-load"};
    test::make_toy_opus(dir.path());
    const char* order[] = {ENCODER_FILE, DECODER_FILE, TOKENIZER_FILE};
    // Remove the files from the last to the first: each time the earliest missing one is named.
    for (int i = 2; i >= 0; --i) {
        std::filesystem::remove(dir / order[i]);
        auto r = OpusMtEngine::load(dir.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  fmt::format("翻译模型文件缺失: {}。请先在设置页下载翻译模型。", (dir / order[i]).string()));
    }
}

TEST(OpusEngineLoad, BrokenModelFileFailsWithItsRole) {
    test::TempDir dir{"ql-opus-load"};
    test::make_toy_opus(dir.path());
    // Truncating keeps the file present, so the load gets past the missing-file check and fails
    // while reading the decoder itself.
    std::ofstream(dir / DECODER_FILE, std::ios::trunc) << "not a model";
    auto r = OpusMtEngine::load(dir.path());
    ASSERT_FALSE(r);
    // `rfind(prefix, 0) == 0` is a starts-with test; the reason after the colon is left open.
    EXPECT_EQ(r.error().message.rfind("加载翻译 decoder 失败: ", 0), 0u) << r.error().message;
}

TEST(OpusEngineLoad, GenerationSettingsTakeOnlyIntegers) {
    struct Case {
        json config;  // null: no file
        std::int64_t start, eos;
    };
    // The first row shows the fallbacks when there is no file: start 65000, end 0. The later rows
    // build on them: 1.5 gives the fallback 0 and not a truncated 1, while -3 is an integer and is
    // taken as it is, without a range check.
    const Case cases[] = {
        {nullptr, 65000, 0},
        {{{"decoder_start_token_id", 17}, {"eos_token_id", "0"}}, 17, 0},
        {{{"decoder_start_token_id", -3}, {"eos_token_id", 1.5}}, -3, 0},
        {{{"decoder_start_token_id", 5}, {"eos_token_id", 9}}, 5, 9},
    };
    for (const auto& c : cases) {
        test::TempDir dir{"ql-opus-load"};
        test::make_toy_opus(dir.path(), {{"generation_config", c.config}});
        log::Capture capture;
        auto engine = OpusMtEngine::load(dir.path());
        ASSERT_TRUE(engine) << engine.error().message;
        EXPECT_EQ((*engine)->decoder_start_token_id(), c.start) << c.config.dump();
        EXPECT_EQ((*engine)->eos_token_id(), c.eos) << c.config.dump();
        EXPECT_EQ((*engine)->max_length(), 256u);
        // The expected text stops inside the list of decoder inputs, so the cache names after the
        // first one are not pinned. It also shows that the default toy declares no attention mask
        // for its decoder.
        EXPECT_TRUE(capture.contains(fmt::format(
            "OpusMtEngine loaded from {} (encoder inputs: [\"input_ids\", \"attention_mask\"], decoder inputs: "
            "[\"input_ids\", \"encoder_hidden_states\", \"use_cache_branch\", \"past_key_values.0.decoder.key\"",
            dir.path().string())));
    }
}

// The last path component is compared as a whole: a trailing slash does not hide it, and the
// suffix `-copy` makes it a different name. Whatever is not exactly the zh-en folder, even an
// empty path, counts as targeting Chinese.
TEST(OpusEngineLoad, OnlyTheZhEnFolderTargetsEnglish) {
    EXPECT_FALSE(folder_target_is_chinese("/m/opus-mt-zh-en"));
    EXPECT_FALSE(folder_target_is_chinese("/m/opus-mt-zh-en/"));
    EXPECT_TRUE(folder_target_is_chinese("/m/opus-mt-en-zh"));
    EXPECT_TRUE(folder_target_is_chinese("/m/opus-mt-zh-en-copy"));
    EXPECT_TRUE(folder_target_is_chinese(""));
}

// Gives each test empty engine slots, a temporary models folder and an event capture. `models` is
// built from `home`, so it must stay declared after it.
class OpusSlots : public ::testing::Test {
protected:
    test::TempHome home;
    test::ModelEventsCapture capture;
    std::filesystem::path models = home.home() / "models";

    void SetUp() override {
        // The slots outlive a single test, so an engine left by an earlier one would be handed out
        // without any load or event.
        unload_opus_engines();
        ASSERT_TRUE(model_download::set_models_directory_custom(models.string()));
        // Drops whatever the set-up itself emitted, so that the tests can compare exact event
        // counts.
        capture.events->clear();
    }
    // Runs before the members are destroyed, so the engines go while the capture is still
    // registered.
    void TearDown() override { unload_opus_engines(); }
};

TEST_F(OpusSlots, LoadsOnceEmitsStartAndDoneAndUnloadsBoth) {
    test::make_toy_opus(models / "opus-mt-zh-en");
    test::make_toy_opus(models / "opus-mt-en-zh", {{"generation_config", nullptr}});
    EXPECT_TRUE(opus_model_installed("zh-en"));
    EXPECT_TRUE(opus_model_installed("en-zh"));  // no generation_config.json needed
    EXPECT_FALSE(opus_model_installed("auto"));

    auto first = get_or_load_opus_engine("zh-en");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_FALSE((*first)->target_is_chinese());
    const auto events = capture.events->events_named("model-loading");
    ASSERT_EQ(events.size(), 2u);
    // The start payload is compared as text, which also fixes its key order. The done payload
    // carries a varying `elapsed_ms` and is therefore checked field by field.
    EXPECT_EQ(events[0].payload, R"({"model":"opus-mt-zh-en","phase":"start"})");
    const auto done = events[1].json();
    EXPECT_EQ(done["model"], "opus-mt-zh-en");
    EXPECT_EQ(done["phase"], "done");
    EXPECT_TRUE(done["elapsed_ms"].is_number_unsigned());
    EXPECT_FALSE(done.contains("message"));

    auto again = get_or_load_opus_engine("zh-en");
    ASSERT_TRUE(again);
    // The same pointer and an unchanged count of 2 events show that the second call was served
    // from the slot.
    EXPECT_EQ(again->get(), first->get());
    EXPECT_EQ(capture.events->count("model-loading"), 2u);

    auto other = get_or_load_opus_engine("en-zh");
    ASSERT_TRUE(other);
    EXPECT_TRUE((*other)->target_is_chinese());
    capture.events->clear();
    log::Capture logs;
    unload_opus_engines();
    std::vector<std::string> unload_lines;
    // Other log lines may be captured too, so only this target and prefix are kept.
    for (const auto& l : logs.lines())
        if (l.target == "app_lib::translation" && l.message.find("OPUS-MT 引擎已卸载") == 0) unload_lines.push_back(l.message);
    EXPECT_EQ(unload_lines, (std::vector<std::string>{"OPUS-MT 引擎已卸载 (zh-en)，内存已释放",
                                                      "OPUS-MT 引擎已卸载 (en-zh)，内存已释放"}));
    // Two engines were released, each with its own log line, but a single event without a
    // direction covers both.
    const auto unloaded = capture.events->events_named("model-loading");
    ASSERT_EQ(unloaded.size(), 1u);
    EXPECT_EQ(json::parse(unloaded[0].payload), json({{"model", "opus-mt"}, {"phase", "unloaded"}, {"message", "manual"}}));
    // A caller that still holds the engine keeps it working.
    EXPECT_EQ((*first)->translate("hello", 1).value(), "");

    // With both slots already empty, unloading is silent.
    capture.events->clear();
    unload_opus_engines();
    EXPECT_EQ(capture.events->count("model-loading"), 0u);
}

TEST_F(OpusSlots, FailedLoadIsNotRememberedAndOtherDirectionsAreRefused) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = get_or_load_opus_engine("en-zh");
        ASSERT_FALSE(r);
        const std::string expected = fmt::format("翻译模型文件缺失: {}。请先在设置页下载翻译模型。",
                                                 (models / "opus-mt-en-zh" / ENCODER_FILE).string());
        EXPECT_EQ(r.error().message, expected);
        const json error = {{"model", "opus-mt-en-zh"}, {"phase", "error"}, {"message", expected}};
        // The second attempt must yield the same start and error pair as the first, which shows
        // that the failure left nothing behind in the slot. `dump()` writes keys in alphabetical
        // order, so the error payload is expected as message, model, phase.
        EXPECT_EQ(capture.payloads(), (std::vector<std::string>{R"({"model":"opus-mt-en-zh","phase":"start"})", error.dump()}));
        capture.events->clear();
    }
    // `Zh-En` shows that the direction is matched case-sensitively. These refusals come before the
    // start event, hence the count of 0 after the loop.
    for (const char* direction : {"Zh-En", "auto", "zh-ja"}) {
        auto r = get_or_load_opus_engine(direction);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("不支持的翻译方向: {}", direction));
    }
    EXPECT_EQ(capture.events->count("model-loading"), 0u);
}

}  // namespace
}  // namespace ql::translation
