/*
 * Checks the monitor that turns published levels and tapped samples into "audio-levels" events and
 * speech state into "vad-speech-activity" events. The payload and waveform builders are called
 * directly with fixed times and samples. The thread is run with a recording emitter, and the tests
 * poll what it collected. Its run flag, timing and speech flag are global to the process, so each
 * run must be stopped, joined and reset before the next.
 */
#include "audio_processing/level_monitor.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "audio_processing/speech_activity.h"
#include "common/log.h"
#include "test_signals.h"

namespace ql::audio_processing {
namespace {

using namespace std::chrono_literals;

// The levels are binary fractions, which convert from float to JSON doubles without rounding, so
// the tests can compare them exactly. Microphone and system values differ, which shows which
// source an entry was filled from.
PipelineLevels sample_levels(std::uint64_t at) {
    PipelineLevels l;
    l.updated_at_ms = at;
    l.microphone_rms = 0.25f;
    l.microphone_peak = 0.5f;
    l.microphone_active = true;
    l.system_rms = 0.125f;
    l.system_peak = 0.75f;
    l.system_active = true;
    return l;
}

TEST(AudioLevels, PayloadKeysKindsAndFreshness) {
    TapSamples tap{48000, testing::sine(1000.0, 48000.0, 4096)};
    const std::vector<std::string> names{"Built-in MIC Array", "Speakers", "Headset"};
    // Published at 10,000 and built at 12,000, the levels are 2,000 ms old, the oldest age that
    // still counts as fresh. One millisecond more, as in the stale case below, zeroes them.
    const auto fresh = build_audio_levels(names, sample_levels(10'000), tap, 12'000);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ((*fresh)["timestamp"], 12'000u);
    const auto& levels = (*fresh)["levels"];
    ASSERT_EQ(levels.size(), 3u);
    // The ordered JSON type keeps insertion order, so this comparison fixes the order of the keys
    // as well as their names.
    std::vector<std::string> keys;
    for (auto it = levels[0].begin(); it != levels[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"device_name", "device_type", "rms_level", "peak_level", "is_active",
                                              "spectrum", "samples"}));
    EXPECT_EQ(levels[0]["device_name"], "Built-in MIC Array");
    // The upper-case "MIC" inside the name is enough to make the device an input, and to give it
    // the microphone levels rather than the system ones.
    EXPECT_EQ(levels[0]["device_type"], "input");
    EXPECT_EQ(levels[0]["rms_level"], 0.25);
    EXPECT_EQ(levels[1]["device_type"], "output");
    EXPECT_EQ(levels[1]["peak_level"], 0.75);
    EXPECT_EQ(levels[2]["device_type"], "output");  // a headset without "mic" in its name
    EXPECT_EQ(levels[0]["spectrum"].size(), 48u);
    // Passes for any value above -1e-9, so it rules out a negative first band and says nothing of
    // its size.
    EXPECT_GT(levels[0]["spectrum"].get<std::vector<double>>().front() + 1.0, 1.0 - 1e-9);

    const auto stale = build_audio_levels(names, sample_levels(10'000), tap, 12'001);
    for (const auto& entry : (*stale)["levels"]) {
        EXPECT_EQ(entry["rms_level"], 0.0);
        EXPECT_EQ(entry["peak_level"], 0.0);
        EXPECT_EQ(entry["is_active"], false);
        EXPECT_EQ(entry["spectrum"], nlohmann::ordered_json(std::vector<double>(48, 0.0)));
        // The tap's 4,096 samples are fewer than the 14,400 that 300 ms holds at 48 kHz, so all of
        // them are reduced to 300 points.
        EXPECT_EQ(entry["samples"].size(), 300u);  // the waveform still shows the tap
    }
    // A clock behind the publication counts as age 0.
    EXPECT_EQ((*build_audio_levels(names, sample_levels(10'000), tap, 9'000))["levels"][0]["rms_level"], 0.25);
    // Without device names there is no payload at all, rather than one with an empty list.
    EXPECT_FALSE(build_audio_levels({}, sample_levels(0), tap, 0).has_value());
}

TEST(AudioLevels, WaveformCoversTheLast300Ms) {
    // At 48 kHz the window starts at sample 16384 - 14400 = 1984. The first point averages samples
    // 1984 to 2031, which gives 2007.5, or the start plus 23.5.
    struct Case {
        std::uint32_t rate;
        std::size_t tap_len;
        std::size_t points;
        float first_point;
    };
    // Sample i holds i, so a point's value is the mean index of its run.
    const Case cases[] = {
        {48000, 16384, 300, (16384 - 14400) + 23.5f},  // 14,400 samples, 48 a point
        {44100, 16384, 300, (16384 - 13230) + 21.55f},  // 13,230 samples, 44.1 a point
        {48000, 200, 200, 0.0f},                        // short: unchanged
        {48000, 0, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.tap_len);
        TapSamples tap{c.rate, {}};
        for (std::size_t i = 0; i < c.tap_len; ++i) tap.samples.push_back(float(i));
        const auto points = waveform_points(tap);
        ASSERT_EQ(points.size(), c.points);
        if (!points.empty()) {
            // A run of 44.1 samples has to take 44 or 45 whole ones, with a mean of 21.5 or 22
            // past the start. The tolerance accepts either against the expected 21.55.
            EXPECT_NEAR(points.front(), c.first_point, 0.5f);
        }
        // Equal sizes pick out the taps with no more than 300 samples, which must come back
        // unaveraged.
        if (c.points == c.tap_len) {
            EXPECT_EQ(points, tap.samples);
        }
    }
}

TEST(LevelMonitor, DeviceListDebugForm) {
    EXPECT_EQ(device_list_debug({}), "[]");
    EXPECT_EQ(device_list_debug({"Mic", "Speakers \"A\""}), R"(["Mic", "Speakers \"A\""])");
}

// Collects events on the monitor thread while the test thread reads them, so both sides go through
// the mutex.
class RecordingEmitter {
public:
    // With accept_levels false the emitter reports failure for "audio-levels" alone. The event is
    // still recorded first, so a test can count the refused attempt. The returned function holds a
    // pointer to this recorder and must not outlive it.
    EventEmitter emitter(bool accept_levels = true) {
        return [this, accept_levels](std::string_view name, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(m_);
            events_.emplace_back(std::string(name), payload);
            return accept_levels || name != "audio-levels";
        };
    }
    // Returns a copy, so the caller can walk the events without the lock while the monitor adds
    // more.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        // The lock is taken inside events(). Holding m_ here as well would deadlock, since
        // std::mutex is not recursive.
        for (const auto& e : events()) n += e.first == name;
        return n;
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// Polls every 5 ms and tests the condition before the deadline, so a condition that already holds
// succeeds even with a zero timeout. The steady clock keeps changes to the wall clock from
// shortening or stretching the wait.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 3s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class LevelMonitorRun : public ::testing::Test {
protected:
    void SetUp() override { set_level_monitor_timing({.tick = 5ms, .restart_pause = 10ms}); }
    // The thread must be gone before the timing and the speech flag are reset, or its last passes
    // could see the new values.
    void TearDown() override {
        stop_level_monitoring();
        join_level_monitor();
        set_level_monitor_timing({});
        VAD_SPEECH_ACTIVE = false;
    }
    // Members, so they outlive the monitor thread, which TearDown joins.
    RecordingEmitter rec, second;
};

TEST_F(LevelMonitorRun, EmitsLevelsAndSpeechChangesUntilStopped) {
    ql::log::Capture log;
    EXPECT_FALSE(level_monitoring_active());
    // Set before the start, because the first pass reports whatever state it finds.
    VAD_SPEECH_ACTIVE = false;
    start_level_monitoring(rec.emitter(), {"Microphone_Test", "Speakers_Test"});
    EXPECT_TRUE(level_monitoring_active());
    // Waiting for levels lets at least one pass report "no speech" before the flag flips. Flipping
    // at once could make true the first report and lose the expected sequence.
    ASSERT_TRUE(wait_until([&] { return rec.count("audio-levels") >= 3; }));
    VAD_SPEECH_ACTIVE = true;
    ASSERT_TRUE(wait_until([&] { return rec.count("vad-speech-activity") >= 2; }));
    stop_level_monitoring();
    EXPECT_FALSE(level_monitoring_active());
    // The monitor's last act is the closing "no speech".
    ASSERT_TRUE(wait_until([&] { return rec.count("vad-speech-activity") >= 3; }));

    std::vector<bool> speech;
    for (const auto& [name, payload] : rec.events())
        if (name == "vad-speech-activity") speech.push_back(payload["active"].get<bool>());
    // Several passes ran in each state, yet each state was reported once: an event follows a
    // change, not a tick.
    EXPECT_EQ(speech, (std::vector<bool>{false, true, false}));  // first pass, change, end
    EXPECT_TRUE(log.contains("Starting real audio level monitoring for devices: [\"Microphone_Test\", \"Speakers_Test\"]"));
}

TEST_F(LevelMonitorRun, RestartingLeavesOneMonitorAndEmptyListOnlyReportsSpeech) {
    start_level_monitoring(rec.emitter(), {"mic"});
    ASSERT_TRUE(wait_until([&] { return rec.count("audio-levels") >= 1; }));
    start_level_monitoring(second.emitter(), {});
    // The restart has ended the first monitor: its closing "no speech" is its last event.
    ASSERT_FALSE(rec.events().empty());
    EXPECT_EQ(rec.events().back().first, "vad-speech-activity");
    EXPECT_EQ(rec.events().back().second["active"], false);
    // Taken once the first monitor has ended. The same count at the end of the test shows that no
    // thread kept writing to the first emitter.
    const auto first_count = rec.count("audio-levels");

    // The second monitor's first pass reports speech before its levels; once the pass that
    // reported it is over (the monitor stopped and joined), no level came with it.
    ASSERT_TRUE(wait_until([&] { return second.count("vad-speech-activity") >= 1; }));
    stop_level_monitoring();
    join_level_monitor();
    EXPECT_EQ(second.count("audio-levels"), 0u);
    EXPECT_EQ(second.count("vad-speech-activity"), 2u);  // first pass and end
    EXPECT_EQ(rec.count("audio-levels"), first_count);
}

TEST_F(LevelMonitorRun, FailedLevelEmissionEndsTheTaskButLeavesTheFlag) {
    ql::log::Capture log;
    start_level_monitoring(rec.emitter(false), {"mic"});
    // The first pass's speech report, then the closing one the monitor ends with.
    ASSERT_TRUE(wait_until([&] { return rec.count("vad-speech-activity") >= 2; }));
    EXPECT_TRUE(log.contains("Failed to emit audio levels: "));
    // The first refusal ends the loop, so there is no second attempt.
    EXPECT_EQ(rec.count("audio-levels"), 1u);
    // The flag follows start and stop requests, not the life of the thread, so it stays true here
    // until TearDown calls stop.
    EXPECT_TRUE(level_monitoring_active());
}

TEST_F(LevelMonitorRun, RestartEmitsDeviceChangeAndSkipsEmptyList) {
    // With neither device named the device list is empty: the change is announced, but no monitor
    // starts.
    restart_level_monitoring(rec.emitter(), std::nullopt, std::nullopt);
    EXPECT_FALSE(level_monitoring_active());
    restart_level_monitoring(rec.emitter(), std::string("Mic"), std::nullopt);
    EXPECT_TRUE(level_monitoring_active());
    const auto events = rec.events();
    // The monitor started by the second call may already have added events of its own, so the
    // total is open. The first two are fixed, as the change is announced before the monitor
    // starts.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].first, "default-device-changed");
    EXPECT_EQ(events[0].second.dump(), R"({"microphone":null,"system_audio":null})");
    EXPECT_EQ(events[1].second.dump(), R"({"microphone":"Mic","system_audio":null})");
}

}  // namespace
}  // namespace ql::audio_processing
