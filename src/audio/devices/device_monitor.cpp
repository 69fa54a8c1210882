/*
 * Runs a background thread that compares the current device list with the devices being watched
 * and sends the differences as events. start builds the watch list and hands it to the thread,
 * which then repeats a wait, a discovery, a call of check_devices and the sends. The counters live
 * in a state object owned by that thread, so they need no lock; the stop signal is what the thread
 * and its owner share. Stopping means notifying first and joining second, since the wait ends
 * early only through that signal.
 */
#include "audio/devices/device_monitor.h"

#include <algorithm>

#include "audio/devices/device_discovery.h"
#include "audio/devices/device_type_detection.h"
#include "common/log.h"
#include "runtime/named_thread.h"

namespace ql::audio {

namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::device_monitor";

// Whole seconds print as such, anything else in milliseconds: 2000 ms gives "2s", 1500 ms gives
// "1500ms".
std::string describe_interval(runtime::Duration d) {
    using namespace std::chrono;
    if (d % seconds(1) == runtime::Duration::zero()) return fmt::format("{}s", duration_cast<seconds>(d).count());
    return fmt::format("{}ms", duration_cast<milliseconds>(d).count());
}

using Duration = runtime::Duration;

}  // namespace

std::vector<DeviceMonitorEvent> check_devices(DeviceMonitorState& state, const std::vector<AudioDevice>& devices) {
    std::vector<DeviceMonitorEvent> events;
    // Only the counts are compared, so swapping one device for another between two checks raises
    // no list event. As the count starts at 0, the first check that finds devices does raise one.
    if (devices.size() != state.previous_count) {
        log_debug(LOG_TARGET, "Device list changed: {} -> {} devices", state.previous_count, devices.size());
        events.push_back(DeviceMonitorEvent::list_changed());
    }
    state.previous_count = devices.size();

    for (auto& w : state.watched) {
        // Presence goes by exact name alone; a device of the same name in the other direction
        // counts too.
        bool present = std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.name == w.name; });
        if (present) {
            // A single missed check is enough for a reconnect event, so one can arrive without a
            // disconnect before it.
            if (w.missed_checks > 0) {
                log_info(LOG_TARGET, "✅ Device '{}' reconnected after {} missing checks", w.name, w.missed_checks);
                events.push_back(DeviceMonitorEvent::reconnected(w.name, w.device_type));
                w.missed_checks = 0;
            }
            continue;
        }
        ++w.missed_checks;
        log_debug(LOG_TARGET, "⚠️ Device '{}' missing for {} checks (threshold: {})", w.name, w.missed_checks,
                  w.threshold());
        // Equality, not "at least", gives one event per absence: with a threshold of 3, misses 1
        // and 2 stay quiet, the third reports, and the fourth is quiet again.
        if (w.missed_checks == w.threshold()) {
            log_warn(LOG_TARGET, "❌ Device '{}' ({}) disconnected!", w.name, to_string(w.device_type));
            events.push_back(DeviceMonitorEvent::disconnected(w.name, w.device_type));
        }
    }

    // One missing device is enough to put the whole loop on the short interval, which the next
    // wait uses.
    bool any_missing = std::any_of(state.watched.begin(), state.watched.end(),
                                   [](const MonitoredDevice& w) { return w.missed_checks > 0; });
    Duration next = any_missing ? Duration(DEVICE_CHECK_INTERVAL_MISSING) : Duration(DEVICE_CHECK_INTERVAL_PRESENT);
    if (next != state.interval) {
        log_debug(LOG_TARGET, "Adjusting monitor interval to {}", describe_interval(next));
        state.interval = next;
    }
    return events;
}

void StopSignal::notify_one() {
    {
        // Setting the permit under the lock keeps a waiter from missing it between testing the
        // condition and going to sleep.
        std::lock_guard lock(m_);
        permit_ = true;
    }
    cv_.notify_all();
}

bool StopSignal::wait_until(runtime::TimePoint deadline, const runtime::Clock& clock) {
    std::unique_lock lock(m_);
    if (!clock.wait_until(lock, cv_, deadline, [&] { return permit_; })) return false;
    permit_ = false;
    return true;
}

void run_device_monitor(std::vector<MonitoredDevice> devices, runtime::Sender<DeviceMonitorEvent> sender,
                        std::shared_ptr<StopSignal> stop_signal, DeviceMonitorOptions options) {
    const runtime::Clock& clock = options.clock ? *options.clock : runtime::system_clock();
    // The loop waits before it checks, so the first check comes about 2 seconds after the start.
    DeviceMonitorState state{std::move(devices), 0, DEVICE_CHECK_INTERVAL_MISSING};
    for (;;) {
        if (stop_signal->wait_until(clock.now() + state.interval, clock)) {
            log_info(LOG_TARGET, "Device monitor received stop signal");
            return;
        }
        auto list = options.discover ? options.discover() : discover_devices();
        // The result of send is dropped, so a failed send does not end the loop; only the stop
        // signal does.
        for (auto& event : check_devices(state, list)) (void)sender.send(std::move(event));
    }
}

DeviceMonitor::DeviceMonitor(runtime::Sender<DeviceMonitorEvent> sender, DeviceMonitorOptions options)
    : sender_(std::move(sender)), options_(std::move(options)) {}

DeviceMonitor::~DeviceMonitor() {
    // Must come before the reset, which joins the jthread: the loop does not look at the jthread's
    // own stop token, so the join would otherwise hang.
    stop_signal_->notify_one();
    task_.reset();
}

Result<void> DeviceMonitor::start(std::shared_ptr<const AudioDevice> microphone,
                                  std::shared_ptr<const AudioDevice> system_audio) {
    if (task_) {
        log_warn(LOG_TARGET, "Device monitor already running");
        return {};
    }
    std::vector<MonitoredDevice> watched;
    if (microphone) {
        bool bt = is_bluetooth_name(microphone->name);
        watched.push_back({microphone->name, 0, MonitorDeviceType::Microphone, bt});
        log_info(LOG_TARGET, "🔍 Monitoring microphone: '{}' (Bluetooth: {})", microphone->name, bt);
    }
    if (system_audio) {
        bool bt = is_bluetooth_name(system_audio->name);
        watched.push_back({system_audio->name, 0, MonitorDeviceType::SystemAudio, bt});
        log_info(LOG_TARGET, "🔍 Monitoring system audio: '{}' (Bluetooth: {})", system_audio->name, bt);
    }
    if (watched.empty()) return Error{ErrorKind::InvalidInput, "No devices to monitor"};

    // Each run gets its own signal: a wake-up left pending by a stop while idle must not end
    // the new task before its first check.
    stop_signal_ = std::make_shared<StopSignal>();
    // Sender and options are copied so that the monitor can be started again. A clock given in the
    // options is copied as a pointer only and must outlive the task.
    task_.emplace(runtime::spawn_named_thread(
        "device-monitor", [watched = std::move(watched), sender = sender_, signal = stop_signal_,
                           options = options_]() mutable {
            run_device_monitor(std::move(watched), std::move(sender), std::move(signal), std::move(options));
        }));
    log_info(LOG_TARGET, "✅ Device monitor started");
    return {};
}

void DeviceMonitor::stop() {
    log_info(LOG_TARGET, "Stopping device monitor");
    stop_signal_->notify_one();
    // Not to be called from the discover callback, which runs on the task's thread: a thread
    // cannot join itself.
    if (task_) {
        task_->join();
        task_.reset();
    }
    log_info(LOG_TARGET, "Device monitor stopped");
}

}  // namespace ql::audio
