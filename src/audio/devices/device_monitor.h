#pragma once
// Watches a recording's microphone and system-audio device: polls the device list, counts
// consecutive checks in which each is missing, and reports losses, returns and changes in
// the number of devices on a channel that the pages poll.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

#include "audio/devices/audio_device.h"
#include "audio/devices/device_monitor_event.h"
#include "common/result.h"
#include "runtime/channel.h"
#include "runtime/clock.h"

namespace ql::audio {

constexpr std::chrono::seconds DEVICE_CHECK_INTERVAL_MISSING{2};  // also before the first check
constexpr std::chrono::seconds DEVICE_CHECK_INTERVAL_PRESENT{5};
constexpr std::uint32_t DISCONNECT_THRESHOLD = 2;
constexpr std::uint32_t DISCONNECT_THRESHOLD_BLUETOOTH = 3;

struct MonitoredDevice {
    std::string name;
    std::uint32_t missed_checks = 0;
    MonitorDeviceType device_type = MonitorDeviceType::Microphone;
    bool is_bluetooth = false;

    std::uint32_t threshold() const { return is_bluetooth ? DISCONNECT_THRESHOLD_BLUETOOTH : DISCONNECT_THRESHOLD; }
};

// What the monitor loop carries from one check to the next.
struct DeviceMonitorState {
    std::vector<MonitoredDevice> watched;
    std::size_t previous_count = 0;
    runtime::Duration interval = DEVICE_CHECK_INTERVAL_MISSING;
};

// One check against the current device list: the events to send, in order; updates the
// missed counts, the previous count and the next interval.
std::vector<DeviceMonitorEvent> check_devices(DeviceMonitorState& state, const std::vector<AudioDevice>& devices);

// Wakes one waiter, or keeps one pending wake-up for the next wait.
class StopSignal {
public:
    void notify_one();
    // Waits until notified (true, the permit is used up) or the deadline passes (false).
    bool wait_until(runtime::TimePoint deadline, const runtime::Clock& clock);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool permit_ = false;
};

struct DeviceMonitorOptions {
    std::function<std::vector<AudioDevice>()> discover;  // default: discover_devices()
    const runtime::Clock* clock = nullptr;                // default: the system clock
};

class DeviceMonitor {
public:
    explicit DeviceMonitor(runtime::Sender<DeviceMonitorEvent> sender, DeviceMonitorOptions options = {});
    ~DeviceMonitor();  // signals the stop and waits for the task
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // "No devices to monitor" without devices; a running monitor stays as it is.
    Result<void> start(std::shared_ptr<const AudioDevice> microphone,
                       std::shared_ptr<const AudioDevice> system_audio);
    // Returns when the task has ended.
    void stop();
    bool is_running() const { return task_.has_value(); }

private:
    runtime::Sender<DeviceMonitorEvent> sender_;
    std::shared_ptr<StopSignal> stop_signal_ = std::make_shared<StopSignal>();
    DeviceMonitorOptions options_;
    std::optional<std::jthread> task_;
};

// The body of the monitor task.
void run_device_monitor(std::vector<MonitoredDevice> devices, runtime::Sender<DeviceMonitorEvent> sender,
                        std::shared_ptr<StopSignal> stop_signal, DeviceMonitorOptions options);

}  // namespace ql::audio
