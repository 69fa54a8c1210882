/*
 * Feeds scripted recogniser results into a StreamingFlow and checks the transcript lines and
 * translation hand-offs that come out. A test builds a FlowFixture, sends text through its local
 * or remote helpers, then reads back the captured transcript-update events, where interim and
 * final lines share one stream, and the recorded submissions. No test waits for real time: the
 * manual clock or the audio times are moved by hand, and a call to tick then runs the time-based
 * rules. The pause length is a global, so the fixture resets it at both ends of its life.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "runtime/clock.h"
#include "runtime/events.h"
#include "support/event_capture.h"
#include "transcription/flow_settings.h"
#include "transcription/streaming_flow.h"

namespace ql::transcription {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// n ideographs, distinct so that prefixes are meaningful.
std::string hanzi(int n, int from = 0) {
    static const char* const pool[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十",
                                       "甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
    std::string out;
    // The pool wraps after 20, so longer texts repeat themselves. hanzi(20, 100) starts at 100 %
    // 20 = 0 and therefore equals hanzi(20), yet it is also exactly what follows the first 100 of
    // hanzi(120).
    for (int i = 0; i < n; ++i) out += pool[(from + i) % 20];
    return out;
}

struct Update {
    std::string text;
    std::uint64_t sequence_id;
    bool is_partial;
    std::uint64_t paragraph_id;
};

struct Submitted {
    std::string text;
    std::uint64_t sequence_id;
};

// A flow on a manual clock whose events and translation hand-offs are recorded.
struct FlowFixture {
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::shared_ptr<test::EventCapture> capture = std::make_shared<test::EventCapture>();
    runtime::ManualClock clock;
    // Pause, age and stall closes all yield the same kind of final line, so the log text is what
    // tells a test which rule acted.
    log::Capture logs;
    std::vector<Submitted> finals;
    std::vector<Submitted> partials;
    int clears = 0;
    // Optional because the flow can be built only after its callbacks, in the constructor body. As
    // the last member it is destroyed first, while the clock and the vectors its callbacks write
    // to still exist.
    std::optional<StreamingFlow> flow;

    FlowFixture() {
        bus.add_sink("main", capture);
        FLOW_PAUSE_SECS = DEFAULT_FLOW_PAUSE_SECS;
        FlowTranslation t;
        // The callbacks capture this, so a fixture must stay where it was built: a copied flow
        // would go on recording into the first fixture's vectors.
        t.submit_final = [this](dispatch::AppHandle&, const std::string& s, std::uint64_t id) {
            finals.push_back({s, id});
        };
        t.submit_partial = [this](dispatch::AppHandle&, const std::string& s, std::uint64_t id) {
            partials.push_back({s, id});
        };
        t.clear_partial = [this] { ++clears; };
        flow.emplace(clock, std::move(t));
    }
    // Runs even when a failed ASSERT leaves the test early, so a pause length set by one test does
    // not reach the next.
    ~FlowFixture() { FLOW_PAUSE_SECS = DEFAULT_FLOW_PAUSE_SECS; }

    // The local loop hands in whole stable texts; a remote partial neither flag; a remote final both.
    void local(const std::string& text) { flow->on_result(app, text, true, false); }
    void remote_partial(const std::string& text) { flow->on_result(app, text, false, false); }
    void remote_final(const std::string& text) { flow->on_result(app, text, true, true); }
    void tick() { flow->tick(app); }

    // Reads the captured events anew on each call. at() throws when a key is absent, which fails
    // the test instead of yielding a default.
    std::vector<Update> updates() const {
        std::vector<Update> out;
        for (const auto& e : capture->events_named("transcript-update")) {
            const auto j = e.json();
            out.push_back({j.at("text").get<std::string>(), j.at("sequence_id").get<std::uint64_t>(),
                           j.at("is_partial").get<bool>(), j.at("paragraph_id").get<std::uint64_t>()});
        }
        return out;
    }
    std::vector<Update> final_updates() const {
        std::vector<Update> out;
        for (auto& u : updates())
            if (!u.is_partial) out.push_back(u);
        return out;
    }
};

TEST(StreamingFlow, UpdatePayloadCarriesParagraphAndFixedFields) {
    FlowFixture f;
    f.local(hanzi(3));
    const auto events = f.capture->events_named("transcript-update");
    ASSERT_EQ(events.size(), 1u);
    const auto j = events[0].json();
    EXPECT_EQ(j.at("source"), "Audio");
    EXPECT_FLOAT_EQ(j.at("confidence").get<float>(), 0.9f);
    EXPECT_EQ(j.at("paragraph_id").get<std::uint64_t>(), f.flow->paragraph_id());
    EXPECT_EQ(j.at("sequence_id").get<std::uint64_t>(), f.flow->unit_sequence_id());
    // This test notes no audio, so the flow has no place in a recording to report and these fields
    // are exactly zero.
    for (const char* key : {"chunk_start_time", "audio_start_time", "audio_end_time", "duration"})
        EXPECT_EQ(j.at(key).get<double>(), 0.0) << key;
    EXPECT_EQ(j.at("timestamp").get<std::string>().size(), 8u);
}

TEST(StreamingFlow, SentenceEndCutsFinalThenShowsRestAsPartial) {
    FlowFixture f;
    const auto first_seq = f.flow->unit_sequence_id();
    // One call gives two events: 17 ideographs with their mark close under the id the unit had
    // while open, and the last two start a unit with a higher id.
    f.local(hanzi(17) + "。" + hanzi(2, 17));
    const auto u = f.updates();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].text, hanzi(17) + "。");
    EXPECT_FALSE(u[0].is_partial);
    EXPECT_EQ(u[0].sequence_id, first_seq);
    EXPECT_EQ(u[1].text, hanzi(2, 17));
    EXPECT_TRUE(u[1].is_partial);
    EXPECT_GT(u[1].sequence_id, first_seq);
    ASSERT_EQ(f.finals.size(), 1u);
    EXPECT_EQ(f.finals[0].sequence_id, first_seq);
    EXPECT_EQ(f.clears, 1);
}

TEST(StreamingFlow, ShortSentenceAndClosingMarkCuts) {
    {
        FlowFixture f;  // 3 rough units before "。": stays open
        f.local(hanzi(2) + "。");
        EXPECT_TRUE(f.final_updates().empty());
        EXPECT_EQ(f.flow->active_text(), hanzi(2) + "。");
    }
    {
        FlowFixture f;  // "」" after the mark begins the next unit
        f.local(hanzi(8) + "。」" + hanzi(2));
        ASSERT_EQ(f.final_updates().size(), 1u);
        EXPECT_EQ(f.final_updates()[0].text, hanzi(8) + "。");
        EXPECT_EQ(f.flow->active_text(), "」" + hanzi(2));
    }
    {
        FlowFixture f;  // 120 ideographs: hard cut after the 100th
        f.local(hanzi(120));
        ASSERT_EQ(f.final_updates().size(), 1u);
        EXPECT_EQ(f.final_updates()[0].text, hanzi(100));
        EXPECT_EQ(f.flow->active_text(), hanzi(20, 100));
    }
    {
        FlowFixture f;  // 70 words: 69 close, the 70th stays open
        std::string text = repeat("word ", 69) + "last";
        f.local(text);
        ASSERT_EQ(f.final_updates().size(), 1u);
        // The space after the 69th word is trimmed from the line, hence 68 times "word " and one
        // bare "word".
        EXPECT_EQ(f.final_updates()[0].text, repeat("word ", 68) + "word");
        EXPECT_EQ(f.flow->active_text(), "last");
    }
}

TEST(StreamingFlow, RewrittenTextCutsCommittedBack) {
    FlowFixture f;
    f.local(hanzi(6));
    // Six ideographs without a mark stay open by themselves, so the unit is closed by hand to move
    // its text into committed().
    f.flow->close_active_unit(f.app);
    ASSERT_EQ(f.flow->committed(), hanzi(6));
    f.local(hanzi(2) + hanzi(6, 10));  // shares only 2 of the 6 closed ideographs
    // The closed text is pool entries 0 to 5; the new text is entries 0 and 1, then 10 to 15. The
    // common start is 2 long, so committed() shrinks to that and the other six become the open
    // unit.
    EXPECT_EQ(f.flow->committed(), hanzi(2));
    EXPECT_EQ(f.flow->active_text(), hanzi(6, 10));
    const auto finals = f.final_updates();
    ASSERT_EQ(finals.size(), 1u);  // the unit already sent stays
    EXPECT_EQ(finals[0].text, hanzi(6));
    EXPECT_EQ(f.updates().back().text, hanzi(6, 10));

    // Only punctuation, case or spacing changed: committed stays.
    FlowFixture g;
    g.local("Hello, World.");
    g.flow->close_active_unit(g.app);
    g.remote_partial("hello world");
    EXPECT_EQ(g.flow->committed(), "Hello, World.");
}

TEST(StreamingFlow, RepeatedTextSendsOnePartial) {
    FlowFixture f;
    f.remote_partial(hanzi(4));
    f.remote_partial(hanzi(4));
    EXPECT_EQ(f.updates().size(), 1u);
    EXPECT_EQ(f.partials.size(), 1u);
}

TEST(StreamingFlow, PartialTranslationIsThrottled) {
    FlowFixture f;
    f.remote_partial(hanzi(3));  // the first partial text goes at once
    ASSERT_EQ(f.partials.size(), 1u);
    f.clock.advance(100ms);
    f.remote_partial(hanzi(6));  // +3 units within 600 ms: shown, not re-translated
    EXPECT_EQ(f.updates().back().text, hanzi(6));
    EXPECT_EQ(f.partials.size(), 1u);
    f.clock.advance(100ms);
    // Growth is counted from the last text handed over, not the last one shown: 11 - 3 = 8 is
    // enough, while counting from the shown 6 would give just 5.
    f.remote_partial(hanzi(11));  // +8 units since the last hand-off: at once
    ASSERT_EQ(f.partials.size(), 2u);
    EXPECT_EQ(f.partials.back().text, hanzi(11));
    // One unit is added here, so growth cannot be the cause. Exactly 600 ms since the last
    // hand-off is enough, which makes the limit inclusive.
    f.clock.advance(600ms);
    f.remote_partial(hanzi(12));  // the interval has passed
    EXPECT_EQ(f.partials.size(), 3u);
    EXPECT_EQ(f.partials.back().sequence_id, f.flow->unit_sequence_id());
}

TEST(StreamingFlow, PauseClosesUnitThenBreaksParagraph) {
    FlowFixture f;
    // Must come after the fixture is built, as its constructor puts the default back.
    FLOW_PAUSE_SECS = 5;
    const std::string open = hanzi(10);
    f.local(open);
    const auto first_paragraph = f.flow->paragraph_id();
    // Silence is audio_time minus last_voice_time, so the manual clock plays no part. 5.5 - 1.0 =
    // 4.5 is past the 4 s close but short of the 5 s pause: the unit closes and the paragraph goes
    // on.
    f.flow->last_voice_time = 1.0;
    f.flow->audio_time = 5.5;
    f.tick();
    EXPECT_TRUE(f.logs.contains("⏸️ 流式管线停顿闭合（≥4s 静音）"));
    ASSERT_EQ(f.final_updates().size(), 1u);
    EXPECT_EQ(f.final_updates()[0].text, open);
    EXPECT_FALSE(f.flow->paragraph_break_pending());

    // 6.0 - 1.0 = 5.0 meets the pause length exactly, and that already counts. The break is marked
    // as pending and is taken up by the next text.
    f.flow->audio_time = 6.0;
    f.tick();
    EXPECT_TRUE(f.flow->paragraph_break_pending());
    EXPECT_EQ(f.final_updates().size(), 1u);  // nothing left to close

    // The local loop repeats the whole text, so the ten closed ideographs are matched and skipped.
    // The pending break is used up before the two new ones are sent, so their update already
    // carries the new paragraph id.
    f.local(open + hanzi(2, 10));
    EXPECT_FALSE(f.flow->paragraph_break_pending());
    EXPECT_NE(f.flow->paragraph_id(), first_paragraph);
    EXPECT_TRUE(f.logs.contains(fmt::format("📑 流式管线分段 → paragraph {}", f.flow->paragraph_id())));
    EXPECT_EQ(f.updates().back().text, hanzi(2, 10));
    EXPECT_EQ(f.updates().back().paragraph_id, f.flow->paragraph_id());
}

TEST(StreamingFlow, AgeClosesAtNaturalBreakOrWhole) {
    {
        FlowFixture f;
        // A remote partial is not cut at its sentence end on arrival, unlike text from local(), so
        // the whole text is one open unit that can age.
        f.remote_partial(hanzi(10) + "。" + hanzi(3, 10));
        f.clock.advance(11s);
        f.tick();
        EXPECT_TRUE(f.final_updates().empty());
        // 11 s + 1 s reaches the 12 s limit. The unit closes up to its mark, and the three
        // ideographs behind it stay open.
        f.clock.advance(1s);
        f.tick();
        EXPECT_TRUE(f.logs.contains("⏳ 流式管线活跃单元已存活 12s（上游未给 final）— 按自然边界闭合送译"));
        ASSERT_EQ(f.final_updates().size(), 1u);
        EXPECT_EQ(f.final_updates()[0].text, hanzi(10) + "。");
        EXPECT_EQ(f.flow->active_text(), hanzi(3, 10));
    }
    {
        FlowFixture f;
        // Without a mark there is nowhere to cut at 12 s, so the unit waits until 12 + 8 = 20 s
        // and then closes whole.
        f.remote_partial(hanzi(10));
        f.clock.advance(12s);
        f.tick();
        EXPECT_TRUE(f.final_updates().empty());
        f.clock.advance(8s);
        f.tick();
        EXPECT_TRUE(f.logs.contains("⏳ 流式管线活跃单元已存活 20s 且无可用断点 — 整段闭合送译"));
        ASSERT_EQ(f.final_updates().size(), 1u);
        EXPECT_EQ(f.final_updates()[0].text, hanzi(10));
    }
}

TEST(StreamingFlow, StallClosesAfterThirtySeconds) {
    FlowFixture f;
    // Three words are left alone by the 20 s age close, which took ten ideographs in the test
    // above; the stall limit ends them. Exactly 30 s sends nothing, 31 s does.
    f.remote_partial("one two three");
    f.clock.advance(30s);
    f.tick();
    EXPECT_TRUE(f.final_updates().empty());
    f.clock.advance(1s);
    f.tick();
    EXPECT_TRUE(f.logs.contains("⏰ 流式管线 30s 停滞超时 — 闭合活跃单元"));
    ASSERT_EQ(f.final_updates().size(), 1u);
    EXPECT_EQ(f.final_updates()[0].text, "one two three");
}

TEST(StreamingFlow, LongParagraphBreaksAtSentenceCut) {
    FlowFixture f;
    const auto first_paragraph = f.flow->paragraph_id();
    // Each group of ten ideographs and a mark closes as its own line. All 30 lines keep the first
    // paragraph id, so the break comes after the 30th cut and not between lines.
    f.local(repeat(hanzi(10) + "。", 30) + hanzi(2));
    const auto finals = f.final_updates();
    ASSERT_EQ(finals.size(), 30u);
    for (const auto& u : finals) EXPECT_EQ(u.paragraph_id, first_paragraph);
    // Zero although two ideographs are open: the counter restarted at the break, and open text is
    // not counted before it closes.
    EXPECT_EQ(f.flow->paragraph_units(), 0u);
    EXPECT_NE(f.flow->paragraph_id(), first_paragraph);
    EXPECT_EQ(f.updates().back().paragraph_id, f.flow->paragraph_id());
}

TEST(StreamingFlow, RemoteFinals) {
    for (const std::string& text : {hanzi(5), std::string("好"), std::string("Yes")}) {
        SCOPED_TRACE(text);
        FlowFixture f;  // a short final is a line at once, never shown as interim text
        const auto seq = f.flow->unit_sequence_id();
        f.remote_final(text);
        const auto u = f.updates();
        ASSERT_EQ(u.size(), 1u);
        EXPECT_EQ(u[0].text, text);
        EXPECT_FALSE(u[0].is_partial);
        EXPECT_EQ(u[0].sequence_id, seq);
        EXPECT_EQ(f.flow->active_text(), "");
        ASSERT_EQ(f.finals.size(), 1u);
        f.flow->close_active_unit(f.app);  // the session's end sends nothing more
        EXPECT_EQ(f.updates().size(), 1u);
    }
    {
        FlowFixture f;  // a partial that does not extend the final starts the next unit
        f.remote_final("好的");
        f.remote_partial(hanzi(3));
        const auto u = f.updates();
        ASSERT_EQ(u.size(), 2u);
        EXPECT_EQ(u[0].text, "好的");
        EXPECT_FALSE(u[0].is_partial);
        EXPECT_EQ(u[1].text, hanzi(3));
        EXPECT_TRUE(u[1].is_partial);
        EXPECT_GT(u[1].sequence_id, u[0].sequence_id);
    }
    {
        FlowFixture f;  // a partial that extends the final goes on after it and its marks
        f.remote_final("好的");
        f.remote_partial("好的，我们");
        ASSERT_EQ(f.final_updates().size(), 1u);
        EXPECT_EQ(f.updates().back().text, "我们");
        EXPECT_TRUE(f.updates().back().is_partial);
    }
    {
        FlowFixture f;  // a final of 8+ units closes whole
        f.remote_final(hanzi(9));
        ASSERT_EQ(f.final_updates().size(), 1u);
        EXPECT_EQ(f.final_updates()[0].text, hanzi(9));
    }
}

// Services that send each utterance's own text start every utterance afresh, and in speech
// consecutive utterances often begin with the same words; a cumulative service repeats what
// it said before. Either way every word reaches a final line once, whole.
TEST(StreamingFlow, UtterancesWithSharedFirstWordsStayWhole) {
    struct Message {
        bool final;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Message> messages;
        std::vector<std::string> finals;
    };
    const Case cases[] = {
        {"English, partials between finals",
         {{false, "I"}, {false, "I think"}, {true, "I think so."}, {false, "I"}, {false, "I agree"}, {true, "I agree."}},
         {"I think so.", "I agree."}},
        {"English, finals only", {{true, "I think so."}, {true, "I agree."}, {true, "I agree, yes."}},
         {"I think so.", "I agree.", "I agree, yes."}},
        {"short finals without a sentence end",
         {{false, "voiced 0.2 s"}, {true, "voiced 3.6 s"}, {false, "voiced 0.2 s"}, {true, "voiced 3.5 s"},
          {true, "voiced 3.9 s"}},
         {"voiced 3.6 s", "voiced 3.5 s", "voiced 3.9 s"}},
        {"whole sentences that close at once",
         {{false, "Speech number"}, {true, "Speech number one was heard, voiced 1.2 s."}, {false, "Speech"},
          {false, "Speech number"}, {true, "Speech number two was heard, voiced 0.8 s."}},
         {"Speech number one was heard, voiced 1.2 s.", "Speech number two was heard, voiced 0.8 s."}},
        {"Chinese, partials between finals",
         {{false, "我觉得"}, {true, "我觉得可以。"}, {false, "我觉"}, {false, "我觉得不行"}, {true, "我觉得不行。"}},
         {"我觉得可以。", "我觉得不行。"}},
        {"Chinese, finals only",
         {{true, "我们今天讨论一下预算的问题。"}, {true, "我们今天先到这里吧。"}},
         {"我们今天讨论一下预算的问题。", "我们今天先到这里吧。"}},
        {"cumulative text, short sentences",
         {{false, "I think"}, {true, "I think so."}, {false, "I think so. I"}, {true, "I think so. I agree."}},
         {"I think so.", "I agree."}},
        {"cumulative text, whole sentences",
         {{true, "Speech number one was heard, voiced 1.2 s."},
          {false, "Speech number one was heard, voiced 1.2 s. Speech"},
          {true, "Speech number one was heard, voiced 1.2 s. Speech number two was heard, voiced 0.8 s."}},
         {"Speech number one was heard, voiced 1.2 s.", "Speech number two was heard, voiced 0.8 s."}},
        {"cumulative Chinese text",
         {{true, "我们今天讨论一下预算的问题。"}, {false, "我们今天讨论一下预算的问题。我们"},
          {true, "我们今天讨论一下预算的问题。我们今天先到这里吧。"}},
         {"我们今天讨论一下预算的问题。", "我们今天先到这里吧。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowFixture f;
        for (const auto& m : c.messages) {
            if (m.final) f.remote_final(m.text);
            else f.remote_partial(m.text);
        }
        // Anything wrongly left open comes out here as an extra line and breaks the comparison, so
        // leftover text cannot go unnoticed.
        f.flow->close_active_unit(f.app);  // the session's end
        std::vector<std::string> finals;
        for (const auto& u : f.final_updates()) finals.push_back(u.text);
        EXPECT_EQ(finals, c.finals);
        std::vector<std::string> translated;
        for (const auto& t : f.finals) translated.push_back(t.text);
        EXPECT_EQ(translated, c.finals);
    }
}

// Whether a final equal to the last one is a new line depends on the service: one that sends
// each utterance's own text sends "Yes." twice for a reply said twice; one that sends the
// whole text so far repeats its finished text and has nothing to add.
TEST(StreamingFlow, IdenticalFinalsFollowTheKindOfService) {
    struct Message {
        bool final;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Message> messages;
        std::vector<std::string> finals;
    };
    const Case cases[] = {
        {"per-utterance replies said twice",
         {{true, "Can you hear me?"}, {true, "Yes."}, {true, "Yes."}, {true, "Good."}, {true, "Ready?"},
          {true, "Yes."}, {true, "Yes."}},
         {"Can you hear me?", "Yes.", "Yes.", "Good.", "Ready?", "Yes.", "Yes."}},
        {"per-utterance, the first two finals", {{true, "好的。"}, {true, "好的。"}}, {"好的。", "好的。"}},
        {"per-utterance, the repeat shown as a partial first",
         {{true, "Yes."}, {false, "Yes."}, {true, "Yes."}},
         {"Yes.", "Yes."}},
        {"cumulative repeat adds nothing",
         {{true, "I think so."}, {false, "I think so. I"}, {true, "I think so. I agree."},
          {true, "I think so. I agree. "}, {true, "I think so. I agree."}},
         {"I think so.", "I agree."}},
        {"cumulative, then a service that starts afresh",
         {{true, "Hello."}, {true, "Hello. How are you?"}, {true, "Fine."}, {true, "Fine."}},
         {"Hello.", "How are you?", "Fine.", "Fine."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowFixture f;
        for (const auto& m : c.messages) {
            if (m.final) f.remote_final(m.text);
            else f.remote_partial(m.text);
        }
        f.flow->close_active_unit(f.app);
        std::vector<std::string> finals;
        for (const auto& u : f.final_updates()) finals.push_back(u.text);
        EXPECT_EQ(finals, c.finals);
        EXPECT_EQ(f.finals.size(), c.finals.size());
    }
}

// A recogniser that gives closed text again with other punctuation or case: its words were
// sent once and are not sent again; only what follows them makes new lines.
TEST(StreamingFlow, RepunctuatedClosedTextIsNotSentAgain) {
    // closed and bare differ by one comma and nothing else, so they hold the same words. english
    // ends in a space that the expected line lacks, because lines are trimmed.
    const std::string closed = "今天，我们开始讨论项目进度。";
    const std::string bare = "今天我们开始讨论项目进度。";
    const std::string english = "So, I think we should start the meeting now. ";
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // as the local loop hands them in
        std::vector<std::string> finals;
    };
    // In the third row the open 下面 is carried across the change of punctuation and grows to 下面看预算,
    // so it comes out as one line. Such short tails become lines through the close after the loop.
    const Case cases[] = {
        {"rewritten, nothing more", {closed, bare}, {closed}},
        {"rewritten, then more", {closed, bare, bare + "下面"}, {closed, "下面"}},
        {"rewritten back and forth", {closed, bare + "下面", closed + "下面看预算"}, {closed, "下面看预算"}},
        {"letter case and commas", {english, "so I think we should start the meeting now. Next"},
         {"So, I think we should start the meeting now.", "Next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowFixture f;
        for (const auto& t : c.texts) f.local(t);
        f.flow->close_active_unit(f.app);
        std::vector<std::string> finals;
        for (const auto& u : f.final_updates()) finals.push_back(u.text);
        EXPECT_EQ(finals, c.finals);
    }
    {
        SCOPED_TRACE("a cumulative service re-punctuates its final");
        FlowFixture f;
        f.remote_final(closed);
        f.remote_partial(closed + "下");
        f.remote_final(closed + "下面看预算。");
        // By now two lines are closed. The text that comes back lacks the comma of the first one,
        // and both must still be recognised for 然后 alone to be new.
        f.remote_partial(bare + "下面看预算。然后");
        f.flow->close_active_unit(f.app);
        std::vector<std::string> finals;
        for (const auto& u : f.final_updates()) finals.push_back(u.text);
        EXPECT_EQ(finals, (std::vector<std::string>{closed, "下面看预算。", "然后"}));
    }
}

// A reconnected service starts its text afresh, often with the same first words.
TEST(StreamingFlow, RestartedTextClosesTheOpenUnitAndStartsClean) {
    FlowFixture f;
    f.remote_final(hanzi(17) + "。" + hanzi(4, 17));
    f.flow->restart_text(f.app);
    f.flow->restart_text(f.app);  // nothing open: nothing sent
    // These six ideographs also began the text before the restart. The flow has let go of that
    // text, so they count as new words instead of being matched against the closed line.
    f.remote_partial(hanzi(6));
    f.remote_partial(hanzi(7));
    std::vector<std::string> finals;
    for (const auto& u : f.final_updates()) finals.push_back(u.text);
    EXPECT_EQ(finals, (std::vector<std::string>{hanzi(17) + "。", hanzi(4, 17)}));
    EXPECT_EQ(f.finals.size(), 2u);
    EXPECT_EQ(f.flow->active_text(), hanzi(7));
    EXPECT_EQ(f.updates().back().text, hanzi(7));
    EXPECT_TRUE(f.updates().back().is_partial);
    f.flow->close_active_unit(f.app);
    EXPECT_EQ(f.final_updates().back().text, hanzi(7));
}

TEST(StreamingFlow, BlankTextKeepsOpenUnit) {
    FlowFixture f;
    f.remote_partial(hanzi(3));
    // Were blank text taken as a rewrite, it would shrink the open unit to nothing and its words
    // would never become a line.
    f.remote_partial("");
    f.remote_partial("  ");
    f.local("");
    EXPECT_EQ(f.updates().size(), 1u);
    EXPECT_EQ(f.flow->active_text(), hanzi(3));
    f.flow->close_active_unit(f.app);
    ASSERT_EQ(f.final_updates().size(), 1u);
    EXPECT_EQ(f.final_updates()[0].text, hanzi(3));
    f.flow->close_active_unit(f.app);  // nothing left
    EXPECT_EQ(f.final_updates().size(), 1u);
}

}  // namespace
}  // namespace ql::transcription
