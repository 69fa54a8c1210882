// Re-queueing missing final translations at stop, on a virtual clock where every sleep
// passes at once, against scripted translation services.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "shared/recording_flags.h"
#include "recording/shutdown_sequence.h"
#include "recording/translation_backfill.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;

// Time moves only by waiting: a wait ends at its deadline at once.
class VirtualClock final : public runtime::Clock {
public:
    // Takes m_ on every read because wait_until moves the time under the same mutex.
    runtime::TimePoint now() const override {
        std::lock_guard lock(m_);
        return now_;
    }
    // The passed lock and condition variable stay unused; m_ guards only the clock's own time. The
    // ready callback runs outside m_ because it may read now(), which takes the same non-recursive
    // mutex and would deadlock.
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, runtime::TimePoint deadline,
                    const std::function<bool()>& ready) const override {
        // A condition that already holds costs no virtual time, so finished work leaves the clock
        // where it was.
        if (ready()) return true;
        {
            std::lock_guard lock(m_);
            // Taking the maximum keeps time from running backwards: at 20 s, a wait with a 19 s
            // deadline leaves the clock at 20 s.
            now_ = std::max(now_, deadline);
        }
        return ready();
    }
    // The clock starts at the default time point, so this is the total virtual time spent waiting.
    double seconds() const { return std::chrono::duration<double>(now() - runtime::TimePoint{}).count(); }

private:
    mutable std::mutex m_;
    // Mutable because wait_until is const in the interface, yet has to move the time.
    mutable runtime::TimePoint now_{};
};

// Translations arrive for the submitted ids after `delay`, except for ids in `failing`.
struct ScriptedTranslation {
    VirtualClock clock;
    std::chrono::milliseconds delay{0};
    std::set<std::uint64_t> failing;
    std::set<std::uint64_t> translated;
    std::map<std::uint64_t, runtime::TimePoint> pending;
    std::vector<std::uint64_t> submitted;

    // Nothing runs in the background here, so the callbacks below call this before they answer.
    // Without it an entry whose time has come would still count as pending.
    void settle() {
        for (auto it = pending.begin(); it != pending.end();) {
            if (clock.now() >= it->second) {
                // A failing id leaves pending without reaching translated: the queue drains but
                // the segment is still missing, which is how a round without progress is staged.
                if (!failing.count(it->first)) translated.insert(it->first);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The callbacks capture this and the services hold the address of clock, so the object must
    // stay in place and outlive the services it hands out.
    StopServices services() {
        StopServices s;
        s.clock = &clock;
        s.translation_enabled = [] { return true; };
        s.translation_engine = [] { return std::string("remote"); };
        // The timeout is ignored and the answer comes at once, so virtual time passes only where
        // the code under test waits on the clock.
        s.wait_for_final_translations = [this](std::chrono::milliseconds) {
            settle();
            return pending.empty();
        };
        s.segments_missing_final_translation = [this](const SequencedTexts& pairs) {
            settle();
            SequencedTexts out;
            // Keeps the order of the input, which the expected warning relies on when it lists
            // seq=[12, 15].
            for (const auto& p : pairs)
                if (!translated.count(p.first)) out.push_back(p);
            return out;
        };
        s.submit_final_translation = [this](dispatch::AppHandle&, const std::string&, std::uint64_t id) {
            submitted.push_back(id);
            // Submitting an id again replaces its due time instead of adding a second entry.
            pending[id] = clock.now() + delay;
        };
        return s;
    }
};

const SequencedTexts SEGMENTS{{12, "twelve"}, {15, "fifteen"}};

// Picks out the backfill's own messages by a word they share, in logged order, so that a test can
// compare the exact sequence and unrelated log lines do not disturb it.
std::vector<std::string> backfill_lines(const log::Capture& logs) {
    std::vector<std::string> out;
    for (const auto& m : logs.messages())
        if (m.find("补译") != std::string::npos) out.push_back(m);
    return out;
}

// The result is true in each case, even where segments stay untranslated: giving up for lack of
// progress is a normal end, and false is left for a spent budget.
TEST(TranslationBackfill, RoundsEndAsTheTranslationsArrive) {
    struct Case {
        const char* name;
        std::set<std::uint64_t> translated;
        std::chrono::milliseconds delay;
        std::set<std::uint64_t> failing;
        std::vector<std::string> lines;
        std::vector<std::uint64_t> submitted;
    };
    const Case cases[] = {
        {"all translated: silent", {12, 15}, 0ms, {}, {}, {}},
        {"two arrive in round 1",
         {},
         300ms,
         {},
         {"🔄 停止录音：2 个段落缺失定稿译文，重新入队补译（第 1/3 轮）", "✅ 补译完成，全部段落已有定稿译文"},
         {12, 15}},
        {"one keeps failing",
         {12},
         0ms,
         {15},
         {"🔄 停止录音：1 个段落缺失定稿译文，重新入队补译（第 1/3 轮）",
          "⚠️ 补译第 1 轮后无进展，仍缺定稿译文的段落 seq=[15]（这些段落的历史记录将没有译文）"},
         {15}},
        {"two that never arrive",
         {},
         0ms,
         {12, 15},
         {"🔄 停止录音：2 个段落缺失定稿译文，重新入队补译（第 1/3 轮）",
          "⚠️ 补译第 1 轮后无进展，仍缺定稿译文的段落 seq=[12, 15]（这些段落的历史记录将没有译文）"},
         {12, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new script for each case restarts the clock at zero and empties the submission list.
        ScriptedTranslation t;
        t.translated = c.translated;
        t.delay = c.delay;
        t.failing = c.failing;
        const auto services = t.services();
        dispatch::AppHandle app;
        log::Capture logs;
        EXPECT_TRUE(backfill_translations(app, SEGMENTS, services, t.clock.now() + 25s));
        EXPECT_EQ(backfill_lines(logs), c.lines);
        // Each missing id appears once, which shows that no second round was started after success
        // or after a round without progress.
        EXPECT_EQ(t.submitted, c.submitted);
    }
}

// With nothing to translate the backfill must return true without a submission or a log line, so
// an ordinary stop stays quiet.
TEST(TranslationBackfill, BlankOrNoSegmentsSubmitNothing) {
    ScriptedTranslation t;
    auto services = t.services();
    services.segments_missing_final_translation = [](const SequencedTexts&) { return SequencedTexts{}; };
    dispatch::AppHandle app;
    log::Capture logs;
    EXPECT_TRUE(backfill_translations(app, {}, services, t.clock.now() + 25s));
    EXPECT_TRUE(t.submitted.empty());
    EXPECT_TRUE(backfill_lines(logs).empty());
}

// Round 1 waits its 20 s out; round 2 finds fewer missing and the 25 s budget ends its wait.
TEST(TranslationBackfill, SlowTranslationsRunIntoTheBudget) {
    ScriptedTranslation t;
    auto services = t.services();
    // One of the two arrives during round 1's wait, the other one only much later.
    services.submit_final_translation = [&t](dispatch::AppHandle&, const std::string&, std::uint64_t id) {
        t.submitted.push_back(id);
        // Round 1 starts at 0 s and waits until 20 s, so id 12 (due at 19 s) has arrived and id 15
        // has not. Round 2 submits 15 again at 20 s, which moves its due time to 80 s, far past
        // the 25 s deadline.
        t.pending[id] = t.clock.now() + (id == 12 ? 19s : 60s);
    };
    dispatch::AppHandle app;
    log::Capture logs;
    EXPECT_FALSE(backfill_translations(app, SEGMENTS, services, t.clock.now() + 25s));
    EXPECT_EQ(backfill_lines(logs), (std::vector<std::string>{
                                        "🔄 停止录音：2 个段落缺失定稿译文，重新入队补译（第 1/3 轮）",
                                        "⏱️ 补译第 1 轮排空等待超时（20s）",
                                        "🔄 停止录音：1 个段落缺失定稿译文，重新入队补译（第 2/3 轮）",
                                    }));
    // The 20 s of round 1 plus the 5 s left for round 2: the second wait is cut at the overall
    // deadline instead of running its own full 20 s.
    EXPECT_DOUBLE_EQ(t.clock.seconds(), 25.0);

    // The stop reports the spent budget and goes on to save.
    ScriptedTranslation again;
    auto stop_services = again.services();
    // The stop has no manager, so the fake answers for lines of its own: both missing in
    // round 1, one from then on.
    int looks = 0;
    stop_services.segments_missing_final_translation = [&looks](const SequencedTexts&) {
        // The count has to drop from two to one between the looks. With an equal count the
        // backfill would end for lack of progress before it could use up the budget.
        return ++looks == 1 ? SEGMENTS : SequencedTexts{SEGMENTS[1]};
    };
    // The queue never reports itself drained, so both the stop's first wait and the waits of the
    // backfill run to their limits.
    stop_services.wait_for_final_translations = [](std::chrono::milliseconds) { return false; };
    runtime::EventBus bus;
    dispatch::AppHandle stop_app{bus};
    shared::IS_RECORDING = true;
    // Drops the lines of the first half so that the checks below see only what the stop logs.
    logs.clear();
    ASSERT_TRUE(shutdown_recording(stop_app, {}, stop_services).has_value());
    shared::IS_RECORDING = false;
    // This line comes from the stop's own wait for the queue, ahead of the backfill, and lacks the
    // word that backfill_lines looks for.
    EXPECT_TRUE(logs.contains("⏱️ 翻译队列排空等待超时（20s），尾部段落的译文可能缺失"));
    EXPECT_TRUE(logs.contains(
        "⏱️ 补译总预算（25s）用尽，仍在等译文：停止补译，照常保存与写库（缺译段落的历史记录将没有译文）"));
}

}  // namespace
}  // namespace ql::recording
