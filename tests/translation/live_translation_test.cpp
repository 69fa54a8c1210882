// The live queues and workers with scripted engines, a manual clock and a settable wall
// clock, observed through the events they emit and the cache.

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "shared/predicates.h"
#include "support/event_capture.h"
#include "translation/final_translation_queue.h"
#include "translation/partial_translation.h"
#include "translation/translation_cache.h"
#include "translation_fixture.h"

namespace ql::translation {
namespace {

using namespace std::chrono_literals;

// Lets a scripted engine hold still until the test opens it.
struct Gate {
    // Both promises are one-shot: a second enter_and_wait on the same Gate would throw at
    // set_value, so a test that blocks an engine again needs a new Gate.
    std::promise<void> entered_p, open_p;
    std::shared_future<void> entered = entered_p.get_future().share();
    std::shared_future<void> opened = open_p.get_future().share();
    void enter_and_wait() {
        entered_p.set_value();
        opened.wait();
    }
};

// Shared setup for tests that swap in their own engine functions. A test fills in engines, calls
// use, submits lines, then waits with drain or wait_partial_idle before it looks at events or the
// cache, because the translation runs on worker threads. guard is declared first, so it is built
// before the other members and destroyed after them.
class LiveTranslation : public ::testing::Test {
protected:
    test::TranslationStateGuard guard;
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    runtime::ManualClock clock;
    std::atomic<std::uint64_t> now_secs{1'000'000};
    TranslationEngines engines = default_translation_engines();

    void SetUp() override {
        bus.add_sink("main", events);
        // The configuration refers to the fixture's clock and, through this, to now_secs, so it
        // must not be used once the fixture is gone. No test here advances clock, so partial
        // updates come from piece counts alone; now_secs drives the throttling of warnings.
        set_live_translation_config({.clock = &clock, .unix_seconds = [this] { return now_secs.load(); }});
        live_state().enabled.store(true);
    }
    // SwitchAndBackFill installs a segment source; clearing it here keeps it from reaching into a
    // later test.
    void TearDown() override { shared::set_live_segments_source(nullptr); }

    // Call this after the engine functions are assigned, since it is the step that hands engines
    // over to the translation code.
    void use(const char* engine) {
        set_translation_engine_value(engine);
        set_translation_engines(engines);
    }
    void drain() { ASSERT_TRUE(wait_for_final_translations(10s)); }
    // Polls the running flag for up to 1000 times 5 ms, about five seconds, and then fails. Tests
    // whose engine captures locals by reference need this wait before those locals are replaced or
    // go out of scope.
    void wait_partial_idle() {
        for (int i = 0; i < 1000 && live_state().partial_running.load(); ++i) std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(live_state().partial_running.load());
    }
    std::vector<nlohmann::ordered_json> updates() {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : events->events_named("translate-update")) out.push_back(e.json());
        return out;
    }
    static std::size_t count_warns(const log::Capture& c, std::string_view part) {
        std::size_t n = 0;
        for (const auto& l : c.lines())
            if (l.level == log::Level::Warn && l.message.find(part) != std::string::npos) ++n;
        return n;
    }
};

TEST_F(LiveTranslation, StreamedProgressThenOneFinalUpdate) {
    engines.hymt2 = [](const std::string&, const std::string& direction, bool asr_mode, const TokenSink* sink) {
        EXPECT_EQ(direction, "zh-en");
        EXPECT_TRUE(asr_mode);
        // Twenty pieces give partial updates after 8 and after 16. The last four reach no partial
        // update, because the final result follows and replaces the streamed text.
        for (int i = 0; i < 20; ++i) (*sink)("p");
        return Result<std::string>(std::string(" whole "));
    };
    use("hymt2");
    submit_final_translation(app, "  今天开会 ", 7);
    drain();
    const auto events_seen = events->events_named("translate-update");
    ASSERT_EQ(events_seen.size(), 3u);
    EXPECT_EQ(events_seen[0].payload,
              R"({"sequence_id":7,"original_text":"今天开会","translated_text":"pppppppp","source_lang":"zh","target_lang":"en","is_partial":true})");
    EXPECT_EQ(updates()[1]["translated_text"], std::string(16, 'p'));
    EXPECT_EQ(events_seen[2].payload,
              R"({"sequence_id":7,"original_text":"今天开会","translated_text":" whole ","source_lang":"zh","target_lang":"en","is_partial":false})");
    // The source text was trimmed before translation, but the engine's answer is cached and sent
    // with its outer spaces intact.
    EXPECT_EQ(cached_translation(7), " whole ");
    EXPECT_TRUE(was_submitted_for_translation(7));
}

TEST_F(LiveTranslation, LocalEmptyOutputIsRetriedOnceThenWarned) {
    std::atomic<int> calls{0};
    engines.opus = [&](const std::string& direction, const std::string&, int beams) {
        EXPECT_EQ(direction, "zh-en");
        EXPECT_EQ(beams, 1);
        ++calls;
        // Two spaces count as an empty result, so the check cannot be a plain test for a
        // zero-length string.
        return Result<std::string>(std::string("  "));
    };
    use("opus");
    log::Capture capture;
    submit_final_translation(app, "今天开会", 1);
    drain();
    // The first blank answer causes one retry. The second ends the attempt with a log warning and
    // an event, and leaves neither an update nor a cache entry. The reported length of 4 counts
    // characters; the text is 12 bytes long in UTF-8.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(count_warns(capture, "翻译返回空结果，重试一次 seq=1 输入 4 字"), 1u);
    EXPECT_EQ(count_warns(capture, "⚠️ 翻译返回空结果 seq=1 引擎=opus 模型=opus（输入 4 字）——上游未产出内容（推理预算不足或上游异常）"), 1u);
    const auto warnings = events->events_named("translation-warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].payload,
              R"({"message":"翻译模型 opus 返回了空结果（输入 4 字，上游未产出内容（推理预算不足或上游异常））。若反复出现，请换用其它翻译模型。",)"
              R"("messageKey":{"key":"natEmptyTranslation","text":"翻译模型 opus 返回了空结果（输入 4 字，上游未产出内容（推理预算不足或上游异常））。若反复出现，请换用其它翻译模型。",)"
              R"("params":{"model":"opus","n":"4","error":{"key":"natReasonNothing","text":"上游未产出内容（推理预算不足或上游异常）","params":{}}}}})");
    EXPECT_TRUE(updates().empty());
    EXPECT_FALSE(cached_translation(1));
}

TEST_F(LiveTranslation, FilteredRemoteResultNamesTheModelAndWarningsAreThrottled) {
    shared::remote_enabled_flag().store(true);
    shared::set_remote_endpoint("http://127.0.0.1:9");
    ASSERT_TRUE(shared::set_remote_model_choice({.translate = "rt-model"}));
    engines.remote = [](const std::string&, const std::string&, bool, std::uint32_t retries, const TokenSink*) {
        // Final lines let the remote engine retry three times; the partial lines in the last test
        // pass zero.
        EXPECT_EQ(retries, 3u);
        // The empty text with the flag set selects the "filtered" reason in the warning, where the
        // opus test above gets the "nothing produced" one.
        return Result<RemoteTranslation>(RemoteTranslation{"", true});
    };
    use("remote");
    log::Capture capture;
    // The warning event goes out at 0 seconds, is held back at 30 and goes out again at 61. The
    // log line is not throttled and appears all three times.
    const std::pair<std::uint64_t, std::uint64_t> steps[] = {{1, 0}, {2, 30}, {3, 61}};  // (seq, seconds later)
    for (const auto& [seq, later] : steps) {
        now_secs = 1'000'000 + later;
        submit_final_translation(app, "今天开会", seq);
        drain();
    }
    EXPECT_EQ(count_warns(capture, "引擎=remote 模型=rt-model（输入 4 字）——上游返回的不是译文（原文回声/非目标语言输出，已被过滤）"), 3u);
    const auto warnings = events->events_named("translation-warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].json()["message"],
              "翻译模型 rt-model 返回了空结果（输入 4 字，上游返回的不是译文（原文回声/非目标语言输出，已被过滤））。若反复出现，请换用其它翻译模型。");
    // The model choice is set outside the fixture's own members, so the test puts it back to empty
    // itself.
    ASSERT_TRUE(shared::set_remote_model_choice({.translate = ""}));
}

TEST_F(LiveTranslation, SwitchAndBackFill) {
    engines.opus = [](const std::string&, const std::string& text, int) { return Result<std::string>("T:" + text); };
    use("opus");
    shared::set_live_segments_source([] {
        return shared::LiveSegments{{1, "今天开会"}, {2, "明天见"}, {3, "   "}, {4, "hello"}};
    });
    log::Capture capture;
    live_state().enabled.store(false);
    submit_final_translation(app, "今天开会", 1);  // off: neither queued nor recorded
    EXPECT_FALSE(was_submitted_for_translation(1));

    ASSERT_TRUE(set_translation_enabled(true, app));
    drain();
    EXPECT_TRUE(capture.contains("开启翻译：补译 4 条已提交段落"));  // every call counts
    EXPECT_EQ(cached_translation(1), "T:今天开会");
    EXPECT_EQ(cached_translation(2), "T:明天见");
    EXPECT_FALSE(was_submitted_for_translation(3));  // blank
    EXPECT_FALSE(was_submitted_for_translation(4));  // needs no translation

    // Ids already submitted are not submitted again, whatever became of them; lines that
    // were never queued are offered again.
    capture.clear();
    ASSERT_TRUE(set_translation_enabled(false, app));
    ASSERT_TRUE(set_translation_enabled(true, app));
    drain();
    EXPECT_TRUE(capture.contains("开启翻译：补译 2 条已提交段落"));
    EXPECT_EQ(events->count("translate-update"), 2u);

    // Lines lacking a translation: only with the switch on, planned, not cached.
    const std::vector<std::pair<std::uint64_t, std::string>> lines{{1, "今天开会"}, {5, " 新的一行 "}, {6, "hello"}, {7, " "}};
    EXPECT_EQ(segments_lacking_translation(lines),
              (std::vector<std::pair<std::uint64_t, std::string>>{{5, " 新的一行 "}}));
    live_state().enabled.store(false);
    EXPECT_TRUE(segments_missing_final_translation(lines).empty());
}

TEST_F(LiveTranslation, AResetDropsTheJobInFlight) {
    auto gate = std::make_shared<Gate>();
    // The engine holds its own shared pointer to the gate, so the gate lives as long as the engine
    // function does.
    engines.hymt2 = [gate](const std::string&, const std::string&, bool, const TokenSink* sink) {
        gate->enter_and_wait();
        // Eight pieces would be enough for one partial update, so the empty update list below
        // shows that streamed pieces of the old session are dropped as well as its final result.
        for (int i = 0; i < 8; ++i) (*sink)("p");
        return Result<std::string>(std::string("old session"));
    };
    use("hymt2");
    log::Capture capture;
    // With nothing queued or running, even a zero timeout succeeds.
    EXPECT_TRUE(wait_for_final_translations(0ms));
    submit_final_translation(app, "今天开会", 0);
    gate->entered.wait();
    EXPECT_FALSE(wait_for_final_translations(50ms));  // the job in flight counts
    // The reset must happen while the engine is held inside its call: entered has been seen and
    // the gate is still shut. Otherwise the job could finish before the reset and its result would
    // be kept.
    reset_translation_state();
    gate->open_p.set_value();
    drain();
    EXPECT_FALSE(cached_translation(0));
    EXPECT_TRUE(updates().empty());
    EXPECT_TRUE(capture.contains("翻译结果已过期（会话已重置），丢弃 seq=0"));
}

TEST_F(LiveTranslation, PartialLinesOnlyTheNewestCountsAndClearingStopsUpdates) {
    // With a threshold of one, each accepted piece gives its own update, so the list of seen
    // updates shows exactly which pieces got through.
    set_live_translation_config({.clock = &clock, .unix_seconds = [this] { return now_secs.load(); }, .stream_pieces = 1});
    auto gate = std::make_shared<Gate>();
    std::atomic<int> calls{0};
    // gate is captured by reference so that the second half can put in a fresh one. That is sound
    // only because wait_partial_idle has first confirmed that no call is running.
    engines.remote = [&](const std::string& text, const std::string&, bool, std::uint32_t retries,
                         const TokenSink* sink) {
        EXPECT_EQ(retries, 0u);
        ++calls;
        (*sink)("a");
        // Only the first line of each half blocks; the lines submitted behind it run straight
        // through.
        if (text == "今天" || text == "明天") gate->enter_and_wait();
        (*sink)("b");
        return Result<RemoteTranslation>(RemoteTranslation{"final text is dropped", false});
    };
    shared::remote_enabled_flag().store(true);
    shared::set_remote_endpoint("http://127.0.0.1:9");
    use("remote");
    auto seen = [this] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& u : updates()) {
            EXPECT_TRUE(u["is_partial"].get<bool>());
            out.emplace_back(u["original_text"], u["translated_text"]);
        }
        return out;
    };
    using Seen = std::vector<std::pair<std::string, std::string>>;

    // A newer line replaces the waiting one; the running call's later pieces are ignored.
    submit_partial_translation(app, "今天", 3);
    gate->entered.wait();
    submit_partial_translation(app, "今天开", 3);
    submit_partial_translation(app, "今天开会", 3);
    gate->open_p.set_value();
    wait_partial_idle();
    // Three lines were submitted but only two calls made: the second was replaced while it waited.
    // The first call's "b" is missing from the updates because a newer line had arrived by then.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(seen(), (Seen{{"今天", "a"}, {"今天开会", "a"}, {"今天开会", "ab"}}));
    EXPECT_FALSE(cached_translation(3));

    // Clearing stops the running call's updates and drops the waiting line.
    events->clear();
    calls = 0;
    gate = std::make_shared<Gate>();
    submit_partial_translation(app, "明天", 4);
    gate->entered.wait();
    submit_partial_translation(app, "明天见", 4);
    clear_partial_translation();
    gate->open_p.set_value();
    wait_partial_idle();
    // The waiting line was never started, and the running call's "b" gave no update after the
    // clearing.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen(), (Seen{{"明天", "a"}}));
}

}  // namespace
}  // namespace ql::translation
