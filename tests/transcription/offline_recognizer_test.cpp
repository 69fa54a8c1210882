// The local offline recogniser through the real loader and the fake runtime: the config it
// hands over, build errors, one pass or overlapping passes, result forms and handle counts.
#include <gtest/gtest.h>

#include "asr_fixture.h"
#include "transcription/sherpa_onnx_engine.h"
#include "transcription/sherpa_onnx_provider.h"

namespace {

namespace fake = ql::fake_sherpa;
using namespace ql::transcription;

// Base state comes from AsrTest: dir_ is built from its home_, which exists by then because a base
// class is constructed before the members of a derived one.
class OfflineRecognizer : public ql::test::AsrTest {
protected:
    // Writes the model folder first, since the recogniser checks for its files before it calls the
    // runtime. A failure is recorded with EXPECT, which doesn't stop the test, and comes back as
    // nullptr, so each caller must ASSERT on the pointer before using it.
    std::shared_ptr<SherpaOnnxEngine> build() {
        ql::test::make_sense_voice_dir(dir_);
        auto engine = create_sense_voice_recognizer(dir_, "sense-voice");
        EXPECT_TRUE(engine) << engine.error().message;
        return engine ? *engine : nullptr;
    }
    std::filesystem::path dir_ = home_.home() / "models" / "sense-voice";
};

TEST_F(OfflineRecognizer, HandsTheSenseVoiceConfigToTheRuntime) {
    ASSERT_NE(build(), nullptr);
    const auto configs = fake::state()["offline_configs"];
    // The size is asserted before configs[0] is read: a second entry would mean that one build
    // created two recognisers.
    ASSERT_EQ(configs.size(), 1u);
    const auto& c = configs[0];
    EXPECT_EQ(c["sense_voice_model"], (dir_ / "model.onnx").string());
    EXPECT_EQ(c["tokens"], (dir_ / "tokens.txt").string());
    EXPECT_EQ(c["sense_voice_language"], "auto");
    EXPECT_EQ(c["sense_voice_use_itn"], 1);
    EXPECT_EQ(c["num_threads"], 2);
    EXPECT_EQ(c["provider"], "cpu");
    EXPECT_EQ(c["debug"], 0);
    EXPECT_EQ(c["sample_rate"], 16000);
    EXPECT_EQ(c["feature_dim"], 80);
    EXPECT_EQ(c["max_active_paths"], 4);
    EXPECT_EQ(c["lm_scale"], 1.0);
    // These two must be recorded as JSON null, not as empty strings.
    EXPECT_TRUE(c["decoding_method"].is_null());
    EXPECT_TRUE(c["model_type"].is_null());
}

// The folder is filled one file at a time, so each build gets one check further than the last.
// With both files missing, the error names the model, which fixes the order of the checks.
TEST_F(OfflineRecognizer, BuildErrorsNameWhatIsMissing) {
    std::filesystem::create_directories(dir_);
    auto r = create_sense_voice_recognizer(dir_, "sense-voice");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "model.onnx not found at " + (dir_ / "model.onnx").string());

    ql::test::write_files(dir_, {"model.onnx"});
    // The model alone doesn't count as a complete folder; the tokens file is needed too.
    EXPECT_FALSE(has_sense_voice_files(dir_));
    r = create_sense_voice_recognizer(dir_, "sense-voice");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "tokens.txt not found at " + (dir_ / "tokens.txt").string());

    ql::test::write_files(dir_, {"tokens.txt"});
    // Both files exist now, so the only thing left to fail is the creation call inside the
    // runtime.
    fake::configure({{"fail_offline_create", true}});
    r = create_sense_voice_recognizer(dir_, "sense-voice");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to create OfflineRecognizer for SenseVoice");
}

TEST_F(OfflineRecognizer, UpToThirtySecondsIsOnePassLongerAudioOverlappingPasses) {
    auto engine = build();
    ASSERT_NE(engine, nullptr);
    SherpaOnnxProvider provider(engine);

    fake::configure({{"offline_results", {R"({"text":" 今天天气很好 "})"}}});
    // 30 s at 16,000 samples a second is 480,000 samples, the longest input that still goes
    // through in one pass. The blanks around the fake's text must be trimmed from the result.
    auto one = provider.transcribe(std::vector<float>(480'000, 0.1f), std::string("en"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one.value().text, "今天天气很好");
    EXPECT_EQ(one.value().confidence, 0.9f);
    EXPECT_FALSE(one.value().is_partial);

    // Clears what the first call recorded, so that the decode list read below holds only the
    // passes of the second call.
    fake::reset();
    fake::configure({{"offline_results", {R"({"text":"今天天气很好"})", R"({"text":"很好我们出去走走"})"}}});
    // One sample over the limit is enough to split the audio.
    auto two = provider.transcribe(std::vector<float>(480'001, 0.1f), std::nullopt);
    ASSERT_TRUE(two);
    // The second text starts with 很好, which also ends the first; that repeat is dropped and the
    // rest is joined on with a space. Joined text carries the lower confidence, 0.85 instead of
    // 0.9.
    EXPECT_EQ(two.value().text, "今天天气很好 我们出去走走");
    EXPECT_EQ(two.value().confidence, 0.85f);
    // Two passes at 16 kHz; the first runs one second into the second piece.
    const auto decodes = fake::state()["offline_decodes"];
    ASSERT_EQ(decodes.size(), 2u);
    const long long first = decodes[0][0]["count"], second = decodes[1][0]["count"];
    EXPECT_EQ(decodes[0][0]["rate"], 16000);
    // The shared second is decoded twice, so the counts add up to 480,001 + 16,000 = 496,001.
    EXPECT_EQ(first + second, 480'001 + 16'000);
    // The overlap counts towards the limit: even with its extra second, the first pass must not
    // exceed 30 s.
    EXPECT_LE(first, 480'000);
}

TEST_F(OfflineRecognizer, ResultFormsAndFailures) {
    auto engine = build();
    ASSERT_NE(engine, nullptr);
    SherpaOnnxProvider provider(engine);

    // Empty input is refused before any decoding, while the one-sample case in the table below
    // does reach the engine.
    auto empty = provider.transcribe({}, std::nullopt);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "Audio too short: 0 samples (minimum 1600)");

    struct Case {
        const char* name;
        nlohmann::json result;
        const char* expected;  // text, or nullptr for "No result"
    };
    const Case cases[] = {
        {"null", nullptr, nullptr},
        {"not JSON", "text is here", nullptr},
        {"no text member", R"({"tokens":[]})", nullptr},
        {"text not a string", R"({"text":5})", nullptr},
        {"one sample goes through", R"({"text":"a"})", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queues exactly one result per case. JSON null makes the runtime return nothing, and a
        // string is handed over as the raw text the provider has to parse.
        fake::configure({{"offline_results", {c.result}}});
        auto r = provider.transcribe({0.5f}, std::nullopt);
        if (c.expected) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r.value().text, c.expected);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), "Transcription engine failed: No result");
        }
    }

    // A long input whose every piece fails is a failure, not an empty line.
    fake::configure({{"offline_default", nullptr}});
    // 1,000,000 samples exceed two passes of 480,000, so three are needed; the error text must
    // give that count.
    auto all_failed = provider.transcribe(std::vector<float>(1'000'000, 0.1f), std::nullopt);
    ASSERT_FALSE(all_failed);
    EXPECT_NE(all_failed.error().to_string().find("Transcription engine failed: all 3 chunks failed"), std::string::npos)
        << all_failed.error().to_string();
    // One failing piece among good ones is left out.
    fake::configure({{"offline_results", {R"({"text":"first"})", nullptr, R"({"text":"third"})"}}});
    auto partly = provider.transcribe(std::vector<float>(1'000'000, 0.1f), std::nullopt);
    ASSERT_TRUE(partly);
    // The texts on either side of the failed middle piece are joined in order, with a single space
    // and no mark for the gap.
    EXPECT_EQ(partly.value().text, "first third");
}

TEST_F(OfflineRecognizer, EveryRuntimeHandleEndsWithItsLastHolder) {
    {
        auto engine = build();
        ASSERT_NE(engine, nullptr);
        auto provider = std::make_shared<SherpaOnnxProvider>(engine);
        engine.reset();  // the provider keeps it
        EXPECT_EQ(fake::count("offline_recognizers_destroyed"), 0);
        // 700,000 samples take two passes, and each pass opens its own stream, hence the two
        // streams counted below.
        ASSERT_TRUE(provider->transcribe(std::vector<float>(700'000, 0.1f), std::nullopt));
    }
    // Read only after the block has closed: the provider was the last owner of the engine, so the
    // recogniser is destroyed when the provider goes out of scope.
    EXPECT_EQ(fake::count("offline_recognizers_created"), 1);
    EXPECT_EQ(fake::count("offline_recognizers_destroyed"), 1);
    EXPECT_EQ(fake::count("offline_streams_created"), 2);
    EXPECT_EQ(fake::count("offline_streams_destroyed"), 2);
    EXPECT_EQ(fake::count("offline_results_live"), 0);
}

TEST(OverlapRemoval, DropsTheRepeatedStartOfTheNextPiece) {
    // One more than the thirty characters compared, so exactly one x of the repeat must survive in
    // that case.
    const std::string thirty_one(31, 'x');
    struct Case {
        const char* name;
        std::string accumulated, next, expected;
    };
    // Lengths are counted in characters, not bytes, and a match needs at least two. For "abcabc"
    // and "abcabcd" both "abc" and "abcabc" match; taking the longer one leaves "d", where the
    // shorter would leave "abcd".
    const Case cases[] = {
        {"two Chinese characters", "今天天气很好", "很好我们", "我们"},
        {"longest match wins", "abcabc", "abcabcd", "d"},
        {"one character is never an overlap", "hello a", "a b", "a b"},
        {"no match keeps it whole", "hello", "world", "world"},
        {"at most thirty characters compared", "y" + thirty_one, thirty_one + "z", "x" + std::string("z")},
        {"empty accumulated", "", "abc", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drop_repeated_overlap(c.accumulated, c.next), c.expected);
    }
}

TEST(VerbatimPrefix, IsRemovedOnlyAtTheStart) {
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\models").string(), "C:\\models");
    EXPECT_EQ(strip_verbatim_prefix("/home/u/models").string(), "/home/u/models");
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\").string(), "");
}

}  // namespace
