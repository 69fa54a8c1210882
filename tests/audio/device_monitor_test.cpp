/*
 * Checks how periodic comparisons of the device list become events for a changed list, a lost
 * device or a returned one. The rules are tested first as plain calls to check_devices on a state
 * that carries the watched devices, the last device count and the next interval. The monitor
 * around them is then tested for starting and stopping, and finally against a private PulseAudio
 * daemon with a hand-driven clock. In those last tests events arrive through a channel, so a check
 * may have been counted before its event can be read.
 */
#include "audio/devices/device_monitor.h"
#include "audio/devices/reconnection_status.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "audio/devices/device_discovery.h"
#include "common/log.h"
#include "platform/audio/pulse_audio_host.h"
#include "support/pulse_fixture.h"

namespace ql::audio {
namespace {

using namespace std::chrono_literals;
using Ev = DeviceMonitorEvent;

std::vector<AudioDevice> names(std::initializer_list<const char*> list) {
    std::vector<AudioDevice> out;
    for (auto n : list) out.push_back({n, AudioDeviceType::Input});
    return out;
}

// Runs the monitor's checks on a simulated time line: the device list as a function of the
// time, checks at 2 s and then at the interval each check chooses.
std::vector<std::pair<int, Ev>> simulate(std::vector<MonitoredDevice> watched,
                                         const std::function<std::vector<AudioDevice>(int)>& list_at, int until_s) {
    // The count starts at 0, so the first check that finds devices reports a list change. The
    // short interval makes that check fall at 2 s.
    DeviceMonitorState state{std::move(watched), 0, DEVICE_CHECK_INTERVAL_MISSING};
    std::vector<std::pair<int, Ev>> out;
    int t = 0;
    for (;;) {
        // The cast drops fractions of a second. An interval under one second would add 0 and the
        // loop would never reach until_s.
        t += static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(state.interval).count());
        if (t > until_s) return out;
        for (auto& e : check_devices(state, list_at(t))) out.emplace_back(t, e);
    }
}

TEST(DeviceMonitorChecks, DisconnectAtTheThresholdOnTheTimeLine) {
    auto list = [](int t) { return t < 10 ? names({"Mic", "Speakers"}) : names({"Speakers"}); };
    // Checks fall at 2, 7, 12 and 14 s: the interval is 5 s while the microphone is present and 2
    // s once it is missing. It vanishes at 10 s, so 12 is the first miss and 14 the second, which
    // is the limit for a wired device. Later checks up to 20 s add no second disconnect.
    auto wired = simulate({{"Mic", 0, MonitorDeviceType::Microphone, false}}, list, 20);
    ASSERT_EQ(wired.size(), 3u);
    EXPECT_EQ(wired[0], (std::pair<int, Ev>{2, Ev::list_changed()}));
    EXPECT_EQ(wired[1], (std::pair<int, Ev>{12, Ev::list_changed()}));
    EXPECT_EQ(wired[2], (std::pair<int, Ev>{14, Ev::disconnected("Mic", MonitorDeviceType::Microphone)}));

    // A Bluetooth device is allowed one more miss: 12, 14 and then 16 s, where the disconnect is
    // reported.
    auto bluetooth = simulate({{"Mic", 0, MonitorDeviceType::Microphone, true}}, list, 20);
    ASSERT_EQ(bluetooth.size(), 3u);
    EXPECT_EQ(bluetooth[2], (std::pair<int, Ev>{16, Ev::disconnected("Mic", MonitorDeviceType::Microphone)}));
}

TEST(DeviceMonitorChecks, ShortAbsenceReconnectsWithoutADisconnect) {
    // The same name is watched in two roles, and each keeps its own count of misses. Events come
    // out in the order of this list.
    DeviceMonitorState state{{{"Mic", 0, MonitorDeviceType::Microphone, false},
                              {"Mic", 0, MonitorDeviceType::SystemAudio, false}},
                             0,
                             DEVICE_CHECK_INTERVAL_MISSING};
    EXPECT_EQ(check_devices(state, names({"Mic", "X"})), std::vector<Ev>{Ev::list_changed()});
    EXPECT_EQ(state.interval, runtime::Duration(5s));
    // Replaced by another device: same count, no list change; both watchers miss it together.
    EXPECT_TRUE(check_devices(state, names({"mic", "X"})).empty());
    EXPECT_EQ(state.interval, runtime::Duration(2s));
    log::Capture logs;
    EXPECT_EQ(check_devices(state, names({"Mic", "X"})),
              (std::vector<Ev>{Ev::reconnected("Mic", MonitorDeviceType::Microphone),
                               Ev::reconnected("Mic", MonitorDeviceType::SystemAudio)}));
    EXPECT_TRUE(logs.contains("✅ Device 'Mic' reconnected after 1 missing checks"));
    // An empty list misses everything and is a list change.
    EXPECT_EQ(check_devices(state, {}), std::vector<Ev>{Ev::list_changed()});
}

TEST(DeviceMonitorEvents, PayloadsAndDebugText) {
    EXPECT_EQ(device_event_payload(Ev::disconnected("Speakers", MonitorDeviceType::SystemAudio)).dump(),
              R"({"type":"DeviceDisconnected","device_name":"Speakers","device_type":"SystemAudio"})");
    EXPECT_EQ(device_event_payload(Ev::list_changed()).dump(), R"({"type":"DeviceListChanged"})");
    // Quotes inside the name are escaped, so the debug text stays readable for names that contain
    // them.
    EXPECT_EQ(debug_text(Ev::reconnected("A \"B\"", MonitorDeviceType::Microphone)),
              R"(DeviceReconnected { device_name: "A \"B\"", device_type: Microphone })");
    EXPECT_EQ(to_json(ReconnectionStatus{}).dump(), R"({"is_reconnecting":false,"disconnected_device":null})");
    EXPECT_EQ(to_json(ReconnectionStatus{true, DeviceInfo{"Speakers", "System"}}).dump(),
              R"({"is_reconnecting":true,"disconnected_device":{"name":"Speakers","device_type":"System"}})");
}

TEST(DeviceMonitorTask, StartAndStopRules) {
    auto [tx, rx] = runtime::make_channel<Ev>();
    DeviceMonitor monitor(tx, DeviceMonitorOptions{[] { return names({"Mic"}); }, nullptr});
    // At least one device has to be given. The refusal leaves the monitor idle, which the next
    // step depends on.
    auto none = monitor.start(nullptr, nullptr);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "No devices to monitor");

    log::Capture logs;
    monitor.stop();  // idle: both lines, at once
    EXPECT_TRUE(logs.contains("Stopping device monitor"));
    EXPECT_TRUE(logs.contains("Device monitor stopped"));

    auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Mic", AudioDeviceType::Input});
    ASSERT_TRUE(monitor.start(mic, nullptr).has_value());
    // A second start is no error: it succeeds, and the log line tells that the monitor was already
    // running.
    ASSERT_TRUE(monitor.start(mic, nullptr).has_value());
    EXPECT_TRUE(logs.contains("Device monitor already running"));
    const auto before = std::chrono::steady_clock::now();
    monitor.stop();  // wakes the task out of its 2 s wait
    // A stop that merely waited for the next check would need close to 2 s, so finishing in under
    // 1 s shows that the wait was interrupted.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(monitor.is_running());
    EXPECT_TRUE(logs.contains("Device monitor received stop signal"));
}

// Monitors on the private daemon whose checks the test paces with a manual clock.
class DeviceMonitorPulseTest : public test::PulseTest {
protected:
    // The returned function keeps references to the host and to this fixture, so both must outlive
    // the monitor. The tests declare the host before the monitor for that reason.
    DeviceMonitorOptions counted_discovery(platform::audio::PulseAudioHost& host) {
        return DeviceMonitorOptions{[this, &host] {
                                        auto list = discover_devices(host);
                                        // Counted after the list is taken, so once the count
                                        // reaches n, the nth check has its view of the devices and
                                        // the test may change them.
                                        ++checks_;
                                        return list;
                                    },
                                    &clock_};
    }
    // Advances the clock until the monitor has checked `target` times.
    void pump_to(int target) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (checks_.load() < target && std::chrono::steady_clock::now() < deadline) {
            clock_.advance(100ms);
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(checks_.load(), target);
    }

    runtime::ManualClock clock_;
    // Atomic because the monitor raises it while the test thread polls it.
    std::atomic<int> checks_{0};
};

TEST_F(DeviceMonitorPulseTest, LossOfTheMicrophoneIsReportedAtTheSecondMissingCheck) {
    platform::audio::PulseAudioHost host;
    auto [tx, rx] = runtime::make_channel<Ev>();
    DeviceMonitor monitor(tx, counted_discovery(host));
    auto events_so_far = [&] {
        std::vector<Ev> out;
        // Reads until 300 ms pass without an event. The manual clock stands still meanwhile, so no
        // further check can slip in.
        for (auto got = rx.receive_for(300ms); got.has_value(); got = rx.receive_for(300ms)) out.push_back(*got);
        return out;
    };

    auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Microphone_Test", AudioDeviceType::Input});
    ASSERT_TRUE(monitor.start(mic, nullptr).has_value());
    pump_to(1);
    EXPECT_EQ(events_so_far(), std::vector<Ev>{Ev::list_changed()});

    // Removes the source called Microphone_Test. The next check sees a shorter list and the first
    // miss, and the one after it the second miss, so the two events arrive one check apart.
    ASSERT_EQ(pulse_->pactl({"unload-module", "module-remap-source"}), 0);
    pump_to(2);
    EXPECT_EQ(events_so_far(), std::vector<Ev>{Ev::list_changed()});
    pump_to(3);
    EXPECT_EQ(events_so_far(), std::vector<Ev>{Ev::disconnected("Microphone_Test", MonitorDeviceType::Microphone)});
    monitor.stop();
}

TEST_F(DeviceMonitorPulseTest, AStopWhileIdleDoesNotEndTheNextRun) {
    platform::audio::PulseAudioHost host;
    auto [tx, rx] = runtime::make_channel<Ev>();
    DeviceMonitor monitor(tx, counted_discovery(host));
    auto next_event = [&] {
        auto got = rx.receive_for(2s);
        return got.has_value() ? std::vector<Ev>{*got} : std::vector<Ev>{};
    };
    auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Microphone_Test", AudioDeviceType::Input});

    log::Capture logs;
    // This stop must leave nothing behind that the next start would take as its own stop signal.
    monitor.stop();  // idle
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(monitor.start(mic, nullptr).has_value());
        // The count is not reset between runs: run 1 waits for checks 1 and 2, run 2 for checks 3
        // and 4.
        pump_to(2 * run - 1);
        EXPECT_EQ(next_event(), std::vector<Ev>{Ev::list_changed()});  // 0 -> N devices

        // A device plugged in while the monitor runs.
        const std::string sink = "Headset_Test_" + std::to_string(run);
        ASSERT_EQ(pulse_->pactl({"load-module", "module-null-sink", "sink_name=" + sink}), 0);
        pump_to(2 * run);
        EXPECT_EQ(next_event(), std::vector<Ev>{Ev::list_changed()});
        EXPECT_TRUE(monitor.is_running());
        monitor.stop();
    }
    // Had a stop returned with its run still active, the second start would have logged this line.
    EXPECT_FALSE(logs.contains("Device monitor already running"));
}

}  // namespace
}  // namespace ql::audio
