// The real llama-helper with a tiny generated model, and its text assembly on its own.

#include <vector>
#include <fstream>
#include <thread>

#include "transcription/model_backends.h"
#include "dispatch/core_services.h"
#include "llama_sidecar/llama_sidecar.h"
#include "retranscription/example_audio.h"
#include "shared/text_utils.h"
#include "sidecar_fixture.h"
#include "support/child_process.h"
#include "support/gguf_writer.h"
#include "support/temp_home.h"
#include "token_text.h"

namespace ql::llama_sidecar {
namespace {

using llama_helper::TokenText;
using test::SidecarTest;

// Each row feeds its tokens to one TokenText through push() and then calls finish(), so emitted is
// one entry longer than tokens. An empty entry means the call held its bytes back or had nothing
// left to give.
TEST(TokenText, WholeCharactersOnlyAndNeverTheStopString) {
    struct Case {
        const char* name;
        std::vector<std::string> stops;
        std::vector<std::string> tokens;
        std::vector<std::string> emitted;  // per token, then finish()
        bool stopped;
    };
    // In the split case the first token carries two bytes of a three-byte character, so push()
    // returns nothing until the third byte arrives. In the false start, "<|i" could begin the stop
    // string and is held; the following "x" rules that out and both come out as "<|ix". In the
    // last row "b" at index 1 beats "zz" at index 2, although "zz" is listed first, so "a" is
    // left.
    const Case cases[] = {
        {"plain", {}, {"ab", "c"}, {"ab", "c", ""}, false},
        {"a character split across tokens", {}, {"\xE4\xBD", "\xA0!"}, {"", "你!", ""}, false},
        {"invalid bytes", {}, {"a\xFF", "\xC3("}, {"a\xEF\xBF\xBD", "\xEF\xBF\xBD(", ""}, false},
        {"an unfinished character at the end", {}, {"x\xE4\xBD"}, {"x", "\xEF\xBF\xBD"}, false},
        {"stop within a token", {"<|im_end|>"}, {"ok<|im_end|>more"}, {"ok", ""}, true},
        {"stop across tokens", {"<|im_end|>"}, {"fine<|im", "_end|>tail"}, {"fine", "", ""}, true},
        {"a false start is released", {"<|im_end|>"}, {"a<|i", "x"}, {"a", "<|ix", ""}, false},
        {"held text released at the end", {"END"}, {"wE", "N"}, {"w", "", "EN"}, false},
        {"the earliest of two stops", {"zz", "b"}, {"abzz"}, {"a", ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TokenText text(c.stops);
        std::vector<std::string> got;
        for (const auto& t : c.tokens) got.push_back(text.push(t));
        // finish() must come after the last push(): it releases a partial stop string as plain
        // text and turns an incomplete character into U+FFFD. After a stop it returns nothing.
        got.push_back(text.finish());
        EXPECT_EQ(got, c.emitted);
        EXPECT_EQ(text.stopped(), c.stopped);
    }
}

class RealHelper : public SidecarTest {
protected:
    // The file's stem becomes the model name in the events. It contains a dot of its own, so the
    // expected payloads below also depend on dropping just the last extension.
    std::filesystem::path model = dir / "models" / "qwen2.5-3b-instruct" / "qwen2.5-3b-instruct-q4_k_m.gguf";
    std::filesystem::path helper = test::build_dir() / "bin" / "binaries" / "llama-helper-x86_64-unknown-linux-gnu";

    void SetUp() override {
        // The base set-up runs first. A fatal failure in SetUp makes the framework skip the test
        // body, so no test runs without a model file.
        SidecarTest::SetUp();
        ASSERT_TRUE(test::write_tiny_llama_gguf(model));
    }
    // The temperature is above zero, so the text is sampled; two equal requests agree because the
    // seed is fixed. Tests vary the token limit and the stop strings, and change other members on
    // the returned copy.
    LlamaGenerateRequest request(std::uint32_t max_tokens, std::vector<std::string> stops = {}) {
        return {.prompt = "<|im_start|>user\nhello world<|im_end|>\n<|im_start|>assistant\n",
                .max_tokens = max_tokens,
                .context_size = 256,
                .model_path = model.string(),
                .temperature = 0.8f,
                .top_k = 40,
                .top_p = 0.95f,
                .stop_tokens = std::move(stops),
                .stream = true};
    }
};

TEST_F(RealHelper, OneProcessLoadsOnceAndGeneratesWithinItsLimits) {
    std::vector<std::string> tokens;
    auto first = llama_generate(helper, request(40), [&](const std::string& t) { tokens.push_back(t); });
    ASSERT_TRUE(first) << first.error().message;
    // The callback may run fewer times than tokens are generated, since bytes can be held back,
    // but it may not exceed the limit of 40.
    EXPECT_LE(tokens.size(), 40u);
    std::string joined;
    for (const auto& t : tokens) joined += t;
    EXPECT_EQ(joined, *first);
    // utf8_lossy changes invalid bytes, so an unchanged result shows that the text is valid UTF-8
    // even when the token limit ends generation inside a character.
    EXPECT_EQ(shared::utf8_lossy(*first), *first);
    const auto loads = events->events_named("model-loading");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].payload, R"({"model":"qwen2.5-3b-instruct-q4_k_m","phase":"start"})");
    EXPECT_EQ(loads[1].json()["phase"], "done");
    EXPECT_TRUE(loads[1].json()["elapsed_ms"].is_number_unsigned());

    // The same request again in the same process: no load, and the same text (fixed seed),
    // so a stop string taken from its middle must cut the text just before it.
    ASSERT_GE(shared::utf8_lossy(*first).size(), 6u) << "too short to pick a stop string: " << *first;
    auto again = llama_generate(helper, request(40));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *first);
    // The count covers the whole test, so it stays at the two events of the first load; a reload
    // would add more.
    EXPECT_EQ(events->count("model-loading"), 2u);

    // Two whole characters from the middle.
    auto next_char = [&](std::size_t i) {
        // Continuation bytes have the form 10xxxxxx, so the loop steps over them to the next lead
        // byte or to the end. From 0 in a three-byte character it passes 1 and 2 and returns 3.
        do ++i;
        while (i < first->size() && (static_cast<unsigned char>((*first)[i]) & 0xC0) == 0x80);
        return i;
    };
    // This is the start of the third character. For "abcdef" it is 2, and the stop string becomes
    // "cd".
    const std::size_t at = next_char(next_char(0));
    const std::string stop = first->substr(at, next_char(next_char(at)) - at);
    // The list still holds the pieces of the first run, which would contain the stop text.
    tokens.clear();
    auto cut = llama_generate(helper, request(40, {stop}), [&](const std::string& t) { tokens.push_back(t); });
    ASSERT_TRUE(cut) << cut.error().message;
    // The expected cut uses find() and not the chosen position, because the same two characters
    // may occur earlier. In "ababab" the stop "ab" is taken from index 2 but already matches at 0,
    // so the answer is empty.
    EXPECT_EQ(*cut, first->substr(0, first->find(stop)));
    for (const auto& t : tokens) EXPECT_EQ(t.find(stop), std::string::npos);
}

// `cmake --install` into a private prefix gives a tree that runs on its own: the helper in
// it generates with a tiny model, the voice test finds its sample recording, and the desktop's
// application menu gets an entry that starts the installed program, with its icon.
TEST_F(RealHelper, AnInstalledTreeRunsTheHelperAndHasTheSamples) {
    test::TempHome home;
    const auto prefix = dir / "prefix";
    auto installed = test::run_child({QL_CMAKE_COMMAND, "--install", test::build_dir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const std::string installed_helper = "lib/quorumlane/llama-helper-x86_64-unknown-linux-gnu";
    for (const std::string& file : std::vector<std::string>{"bin/quorumlane", installed_helper, "share/quorumlane/example_audio.wav",
                                   "share/quorumlane/example_audio_en.wav", "share/quorumlane/example_audio_zh.wav",
                                   "share/quorumlane/.quorumlane-install", "share/icons/hicolor/scalable/apps/com.quorumlane.app.svg"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file)) << file;
    }
    std::ifstream entry_file(prefix / "share/applications/com.quorumlane.app.desktop");
    const std::string entry{std::istreambuf_iterator<char>(entry_file), {}};
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    // The newlines on both sides make the match cover a whole line, and the path must be the one
    // under the prefix passed to the install command.
    EXPECT_NE(entry.find("\nExec=\"" + (prefix / "bin/quorumlane").string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=com.quorumlane.app\n"), std::string::npos) << entry;
    // The helper comes from the installed tree, while the model is still the one SetUp wrote.
    auto text = llama_generate(prefix / installed_helper, request(8));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(shared::utf8_lossy(*text), *text);
    stop_llama_helper();

    auto sample = retranscription::example_audio_path({.resource_dir = prefix / "share/quorumlane"});
    ASSERT_TRUE(sample) << sample.error().message;
    EXPECT_EQ(*sample, retranscription::EXAMPLE_AUDIO_NAME);
}

TEST_F(RealHelper, UnreadableModelsAndOverlongPromptsFail) {
    const auto junk = dir / "models" / "junk.gguf";
    std::ofstream(junk) << "not a model";
    auto bad = request(8);
    bad.model_path = junk.string();
    auto r = llama_generate(helper, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "本地推理引擎错误: 无法加载模型: " + junk.string());
    // The failing load also sends a "start" event first, so the last event is the one that tells
    // its outcome.
    EXPECT_EQ(events->events_named("model-loading").back().payload, R"({"model":"junk","phase":"error"})");

    auto long_prompt = request(8);
    long_prompt.context_size = 16;
    // The model is valid here, so the load succeeds and the failure comes from 200 characters
    // meeting a context of 16 tokens.
    long_prompt.prompt = std::string(200, 'q');
    r = llama_generate(helper, long_prompt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("本地推理生成失败: 提示词过长", 0), 0u) << r.error().message;
}

TEST_F(RealHelper, ClearingModelBackendsUnloadsTheResidentModel) {
    // The program installs the helper's stop when it registers its commands; this test registers none.
    dispatch::CoreServices services;
    services.stop_llama_helper = [] { llama_sidecar::stop_llama_helper(); };
    dispatch::set_core_services(std::move(services));
    // A model has to be resident first, otherwise clearing would have nothing to unload and
    // report.
    ASSERT_TRUE(llama_generate(helper, request(4)));
    ASSERT_TRUE(transcription::clear_all_model_backends());
    // The reason is "manual", the same as for a direct stop, because clearing reaches the helper
    // through the callback installed above.
    EXPECT_EQ(events->events_named("model-loading").back().payload,
              R"({"message":"manual","model":"qwen2.5-3b-instruct-q4_k_m","phase":"unloaded"})");
}

}  // namespace
}  // namespace ql::llama_sidecar
