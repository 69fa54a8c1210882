// The follower's decisions, check by check on a hand-moved clock, and its stop signal.
#include <gtest/gtest.h>

#include "recording/default_device_follower.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;

// One check's input as the host would show it. An empty current_mic means that there is no default
// microphone at all.
struct Step {
    OptName current_mic;
    bool paused = false;
    bool resume_marker = false;
    bool mic_disconnected = false;
};

// Only checks that led to an action are kept, so an empty list means that nothing was started.
struct Outcome {
    int check;  // 1-based
    FollowerAction action;
};

// Runs the checks one second apart against a recording that follows "A" and "Speakers".
std::vector<Outcome> run(const std::vector<Step>& steps, bool follow_mic = true, bool waiting = false,
                         std::vector<FollowerDecision>* decisions = nullptr) {
    // The memory carries a pending change from one check to the next, so it has to live across the
    // whole run. A fresh one for each check would never confirm anything.
    FollowerMemory memory;
    runtime::TimePoint now{};
    std::vector<Outcome> out;
    int i = 0;
    for (const auto& s : steps) {
        ++i;
        now += 1s;
        // A skipped check still counts in i and moves the clock, but neither reaches the decision
        // nor touches the memory. That is why a rebuild after two paused checks is reported at
        // check 3.
        if (follower_skips_check(true, false, s.paused, s.resume_marker)) continue;
        FollowerCheck c;
        c.follow_mic = follow_mic;
        c.follow_system = true;
        c.paused = s.paused;
        c.pending = s.resume_marker;
        c.mic_disconnected = s.mic_disconnected;
        c.waiting_for_device = waiting;
        // Waiting means that no microphone is followed at the moment, so any default that appears
        // counts as a change.
        c.followed_mic = waiting ? std::nullopt : OptName("A");
        c.followed_system = "Speakers";
        // For a named microphone the current name is set equal to the followed one, so the names
        // in the steps play no part. Only the disconnected flag still gets through, and it must
        // not cause a rebuild either.
        c.current_mic = follow_mic ? s.current_mic : c.followed_mic;
        c.current_system = "Speakers";
        c.now = now;
        auto d = decide_follower_step(memory, c);
        if (d.action != FollowerAction::None) out.push_back({i, d.action});
        // Decisions without an action are recorded too, so the index is the check number minus one
        // as long as no check is skipped.
        if (decisions) decisions->push_back(d);
    }
    return out;
}

TEST(DefaultDeviceFollower, DecisionTable) {
    using A = FollowerAction;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool follow_mic;
        bool waiting;
        std::vector<std::pair<int, A>> expected;
    };
    // A new default must be seen at three checks in a row. With B, C, C, C the count restarts when
    // C appears at check 2, so the rebuild comes at check 4. A lost stream and a resume need no
    // confirmation and act at once. The helper does not update the followed names after an action,
    // so each row with an action ends there.
    const Case cases[] = {
        {"A to B held rebuilds once, at the third check",
         {{"B"}, {"B"}, {"B"}}, true, false, {{3, A::Rebuild}}},
        {"A to B and back within a second starts nothing",
         {{"B"}, {"A"}, {"A"}, {"A"}}, true, false, {}},
        {"a flapping default restarts the confirmation",
         {{"B"}, {"C"}, {"C"}, {"C"}}, true, false, {{4, A::Rebuild}}},
        {"a lost microphone stream rebuilds at the next check",
         {{"B", false, false, true}}, true, false, {{1, A::Rebuild}}},
        {"a named microphone is left alone",
         {{"B", false, false, true}, {"B"}, {"B"}, {"B"}}, false, false, {}},
        {"paused: nothing, however long",
         {{"B", true}, {"B", true}, {"B", true}, {"B", true}}, true, false, {}},
        {"the first check after a resume rebuilds at once",
         {{"B", true}, {"B", true}, {"B", false, true}}, true, false, {{3, A::Rebuild}}},
        {"the default microphone disappears",
         {{"A"}, {std::nullopt}, {std::nullopt}, {std::nullopt}}, true, false, {{4, A::EnterWaiting}}},
        {"waiting: a microphone that appears is taken after confirmation",
         {{std::nullopt}, {"A"}, {"A"}, {"A"}}, true, true, {{4, A::RebuildAfterReturn}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = run(c.steps, c.follow_mic, c.waiting);
        // The sizes are asserted first, as the loop indexes both lists by the same number.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].check, c.expected[i].first);
            EXPECT_EQ(got[i].action, c.expected[i].second);
        }
    }
}

TEST(DefaultDeviceFollower, ChangeLineNamesTheFlags) {
    std::vector<FollowerDecision> decisions;
    run({{"B"}, {"B"}, {"B"}}, true, false, &decisions);
    ASSERT_EQ(decisions.size(), 3u);
    // The third decision is the one that confirms the move to B. The line has to show a changed
    // microphone and no forced side.
    EXPECT_EQ(change_detected_line(decisions[2]),
              "🎧 Default device change detected (mic_force=false, sys_force=false, mic_changed=true, "
              "sys_changed=false, pending=false) — rebuilding");
    // Without clearing, index 0 would still be the first decision of the earlier run.
    decisions.clear();
    // The default stays A while its stream is lost, so the line reports a forced microphone with
    // mic_changed false. This keeps the two reasons for a rebuild apart in the log.
    run({{"A", false, false, true}}, true, false, &decisions);
    EXPECT_EQ(change_detected_line(decisions[0]),
              "🎧 Default device change detected (mic_force=true, sys_force=false, mic_changed=false, "
              "sys_changed=false, pending=false) — rebuilding");
}

// A default that cannot be opened: the rebuild fails each time it is tried. Checks one second
// apart, the default moved from A to "Broken" before the first; back-off 30 s doubling to 60 s.
TEST(DefaultDeviceFollower, FailedTargetBacksOffAndIsReportedOnce) {
    struct Case {
        const char* name;
        std::vector<OptName> defaults;   // the default microphone at each check
        std::vector<int> rebuilds;       // checks (1-based) that rebuild
        int reports;                     // failures the page hears of
    };
    std::vector<OptName> broken_for_100s(100, OptName("Broken"));
    std::vector<OptName> broken_then_back = broken_for_100s;
    // Ten checks on "Broken" leave the first failure's 30 s back-off, which runs to check 33,
    // still open when the default moves on.
    broken_then_back.resize(10);
    broken_then_back.insert(broken_then_back.end(), 3, OptName("A"));
    broken_then_back.insert(broken_then_back.end(), 3, OptName("Broken"));
    std::vector<OptName> broken_then_other = broken_for_100s;
    broken_then_other.resize(10);
    broken_then_other.insert(broken_then_other.end(), 3, OptName("C"));
    // Broken throughout: confirmed and failed at 3, tried again 30 s later at 33, then 60 s later
    // at 93, and reported once. Back on A for checks 11 to 13, then Broken again from 14:
    // confirmed at 16, because the return dropped the back-off, and reported anew. C from 11:
    // confirmed at 13, as the back-off belongs to Broken alone.
    const Case cases[] = {
        {"one attempt, then one each back-off", broken_for_100s, {3, 33, 93}, 1},
        {"back on the old default, a new move to it is tried again", broken_then_back, {3, 16}, 2},
        {"another default is tried at once", broken_then_other, {3, 13}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh memory for each row, or one row's back-off would hold up the next.
        FollowerMemory memory;
        runtime::TimePoint now{};
        std::vector<int> rebuilds;
        int reports = 0;
        for (std::size_t i = 0; i < c.defaults.size(); ++i) {
            now += 1s;
            FollowerCheck check;
            check.follow_mic = check.follow_system = true;
            check.followed_mic = "A";  // a failed rebuild leaves the followed names as they were
            check.followed_system = check.current_system = "Speakers";
            check.current_mic = c.defaults[i];
            check.now = now;
            const auto d = decide_follower_step(memory, check);
            // Checks without a rebuild have no outcome to note. Noting one for them would change
            // the back-off the test measures.
            if (d.action != FollowerAction::Rebuild) continue;
            rebuilds.push_back(int(i) + 1);
            const bool fails = check.current_mic == OptName("Broken");
            // The outcome goes back into the memory right after each attempt, with the names that
            // were tried. Without it the next decision would not know of the failure. A true
            // result means that the page should hear of this one.
            if (note_rebuild_outcome(memory, {check.current_mic, check.current_system}, !fails, now, 30s, 60s))
                ++reports;
        }
        EXPECT_EQ(rebuilds, c.rebuilds);
        EXPECT_EQ(reports, c.reports);
    }
}

TEST(DefaultDeviceFollower, StopSignalKeepsAnEarlyWakeUp) {
    runtime::ManualClock clock;
    FollowerStop stop;
    // With no notification stored and no time to wait, the answer is false.
    EXPECT_FALSE(stop.wait_for(0ms, clock));
    stop.notify();  // before anyone waits
    // Nobody moves the manual clock, so an hour could not pass. True can only come from the
    // notification sent earlier.
    EXPECT_TRUE(stop.wait_for(1h, clock));
    EXPECT_FALSE(stop.wait_for(0ms, clock));  // one wake-up, one waiter
}

}  // namespace
}  // namespace ql::recording
