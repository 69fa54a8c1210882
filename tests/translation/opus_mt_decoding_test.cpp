// Greedy decoding and beam search over toy decoders whose next token is a table function
// of the current one. Every toy answers "ERROR" when it is fed caches, the cache flag or
// the mask inconsistently, so each case also checks the step plumbing.

#include <onnxruntime_cxx_api.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "onnx/ort_environment.h"
#include "opus_toy.h"
#include "support/temp_home.h"
#include "translation/opus_mt_engine.h"

namespace ql::translation {
namespace {

using nlohmann::json;
using namespace test::toy;

std::string repeat_words(const char* word, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string(word);
    return out;
}

std::shared_ptr<OpusMtEngine> load_toy(const test::TempDir& dir, const json& spec) {
    test::make_toy_opus(dir.path(), spec);
    auto engine = OpusMtEngine::load(dir.path());
    EXPECT_TRUE(engine) << engine.error().message;
    return engine ? *engine : nullptr;
}

struct DecodeCase {
    const char* name;
    json spec;
    unsigned beams;
    std::string expected;
};

void expect_cases(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        test::TempDir dir{"ql-opus-dec"};
        auto engine = load_toy(dir, c.spec);
        ASSERT_TRUE(engine) << c.name;
        auto r = engine->translate("hello world", c.beams);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_EQ(*r, c.expected) << c.name;
    }
}

TEST(OpusMtDecoding, TableCases) {
    // No early end token: with beams a hypothesis that ended at once would fill the finished set.
    const json hello_table = {{START, HELLO_CAP, 5}, {START, EOS, -50}, {HELLO_CAP, WORLD_CAP, 5}, {HELLO_CAP, EOS, -50}};
    const json hello_positions = {{std::to_string(HELLO_CAP), 1}, {std::to_string(WORLD_CAP), 2}};
    // Beam search: "a" looks better first, but only "b" leads to a sure continuation.
    const json garden = {{"table", {{START, A, 1.0}, {START, B, 0.9}, {START, EOS, -50},
                                    {A, C, 0}, {A, D, 0}, {A, X, 0}, {A, Y, 0}, {A, EOS, -20},
                                    {B, Z, 10}, {B, EOS, -20}}},
                         {"positions", {{"8", 1}, {"9", 1}, {"10", 2}, {"11", 2}, {"12", 2}, {"13", 2}, {"14", 2}}}};
    // "x" ends at once with the best plain score; "d c" wins once scores are divided by L^1.2.
    const json lengths = {{"table", {{START, X, 0}, {START, Y, 0}, {START, D, -0.5}, {START, EOS, -50},
                                     {X, EOS, 10}, {Y, Z, 0.1}, {Y, W, 0}, {Y, EOS, -50}, {D, C, 0}, {D, EOS, -50}}},
                          {"positions", {{"12", 1}, {"13", 1}, {"11", 1}, {"14", 2}, {"15", 2}, {"10", 2}}}};
    expect_cases({
        {"end token first", json::object(), 1, ""},
        {"end token first, beams", json::object(), 3, ""},
        {"mask declared", {{"table", hello_table}, {"positions", hello_positions}, {"mask_input", true}}, 1, "Hello World"},
        {"mask declared, beams", {{"table", hello_table}, {"positions", hello_positions}, {"mask_input", true}}, 3,
         "Hello World"},
        {"no mask input", {{"table", hello_table}, {"positions", hello_positions}}, 1, "Hello World"},
        {"no mask input, beams", {{"table", hello_table}, {"positions", hello_positions}}, 2, "Hello World"},
        {"tie picks the higher id", {{"table", {{START, A, 5}, {START, B, 5}}}}, 1, "b"},
        {"greedy misses the path", garden, 1, "a y"},
        {"beams find the path", garden, 3, "b z"},
        {"length-normalised ranking", lengths, 3, "d c"},
    });
}

// The longest decodings each run alone: all 256 steps, copying ever larger caches.
TEST(OpusMtDecoding, GreedyWithoutEndTokenStopsAfter256Tokens) {
    std::string expected;
    for (int i = 0; i < 256; ++i) expected += i % 2 ? " b" : (i ? " a" : "a");
    expect_cases({{"no end token", {{"eos_logit", -100}, {"table", {{START, A, 5}, {A, B, 5}, {B, A, 5}}}}, 1, expected}});
}

TEST(OpusMtDecoding, BeamsWithoutFinishedHypothesisReturnTheBestLiveOne) {
    const json endless = {{"eos_logit", -100},
                          {"table", {{START, A, 2}, {START, B, 1}, {A, A, 2}, {A, B, 1}, {B, A, 2}, {B, B, 1}}}};
    expect_cases({{"none finished", endless, 3, repeat_words("a", 256)}});
}

TEST(OpusMtDecoding, OutputShapeAndVocabularyErrors) {
    {
        test::TempDir dir{"ql-opus-dec"};
        auto engine = load_toy(dir, {{"logits_2d", true}});
        ASSERT_TRUE(engine);
        for (unsigned beams : {1u, 3u})
            EXPECT_EQ(engine->translate("hello", beams).error().message, fmt::format("decoder 输出形状异常: [1, {}]", VOCAB));
    }
    {
        test::TempDir dir{"ql-opus-dec"};
        auto engine = load_toy(dir, {{"table", {{START, W, 5}}}, {"tokenizer_vocab", 15}});
        ASSERT_TRUE(engine);
        auto r = engine->translate("hello", 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.rfind("解码失败: ", 0), 0u) << r.error().message;
    }
}

TEST(OpusMtDecoding, EmptyEncodingRunsNoModel) {
    test::TempDir dir{"ql-opus-dec"};
    // No end token in the template, and a decoder that would fail if it ran.
    auto engine = load_toy(dir, {{"with_eos", false}, {"logits_2d", true}});
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->translate("", 1).value(), "");
    EXPECT_FALSE(engine->translate("hello", 1));
}

// The toy's own check: a step fed an empty cache on a later step, or the wrong flag,
// answers the error token, so the table cases above would have shown such faults.
TEST(OpusMtDecoding, ToyFlagsInconsistentSteps) {
    test::TempDir dir{"ql-opus-dec"};
    test::make_toy_opus(dir.path(), {{"table", {{START, HELLO_CAP, 5}, {HELLO_CAP, WORLD_CAP, 5}}},
                                     {"positions", {{"4", 1}, {"5", 2}}}});
    auto env = onnx::OrtEnvironment::instance();
    ASSERT_TRUE(env);
    auto session = (*env)->create_session_from_file(dir / DECODER_FILE, 1);
    ASSERT_TRUE(session) << session.error().message;
    EncoderOutput enc{{1, 2, 64}, std::vector<float>(128, 0.75f), {1, 1}, 2};
    auto argmax = [](const std::vector<float>& row) {
        return static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
    };
    auto first = OpusMtEngine::decoder_step(**session, enc, START, empty_cache(), empty_cache(), true, false);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(argmax(first->logits), HELLO_CAP);
    ASSERT_TRUE(first->encoder_cache);
    ASSERT_EQ(first->decoder_cache.size(), 12u);
    EXPECT_EQ(first->decoder_cache[0].shape, (std::vector<std::int64_t>{1, 8, 1, 64}));
    EXPECT_EQ(first->encoder_cache->at(11).shape, (std::vector<std::int64_t>{1, 8, 2, 64}));

    auto good = OpusMtEngine::decoder_step(**session, enc, HELLO_CAP, first->decoder_cache, *first->encoder_cache,
                                           false, false);
    ASSERT_TRUE(good);
    EXPECT_EQ(argmax(good->logits), WORLD_CAP);
    EXPECT_FALSE(good->encoder_cache);
    auto no_cache = OpusMtEngine::decoder_step(**session, enc, HELLO_CAP, empty_cache(), empty_cache(), false, false);
    ASSERT_TRUE(no_cache);
    EXPECT_EQ(argmax(no_cache->logits), ERR);
    auto lost_encoder_cache =
        OpusMtEngine::decoder_step(**session, enc, HELLO_CAP, first->decoder_cache, empty_cache(), false, false);
    ASSERT_TRUE(lost_encoder_cache);
    EXPECT_EQ(argmax(lost_encoder_cache->logits), ERR);
    auto swapped = first->decoder_cache;
    std::swap(swapped[0], swapped[1]);
    auto misordered =
        OpusMtEngine::decoder_step(**session, enc, HELLO_CAP, swapped, *first->encoder_cache, false, false);
    ASSERT_TRUE(misordered);
    EXPECT_EQ(argmax(misordered->logits), ERR);
}

}  // namespace
}  // namespace ql::translation
