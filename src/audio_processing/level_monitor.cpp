/*
 * Runs a background thread that periodically turns the shared pipeline levels and the sample tap
 * into meter events. An atomic flag says whether monitoring is wanted, and a mutex-guarded slot
 * owns the thread. Starting clears the flag, joins the old thread and launches a new one; stopping
 * only clears the flag, so whoever needs the thread gone must join afterwards. Each tick waits,
 * reports a changed speech state, then builds and sends the levels, and the loop ends by reporting
 * speech as inactive.
 */
#include "audio_processing/level_monitor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio_processing/speech_activity.h"
#include "audio_processing/spectrum.h"
#include "common/json.h"
#include "common/log.h"
#include "runtime/named_thread.h"

namespace ql::audio_processing {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::simple_level_monitor";

std::atomic<bool> level_monitoring_active_flag{false};

std::mutex timing_mutex;
LevelMonitorTiming current_timing;

// Returns a copy taken under the lock. The monitor asks anew each tick, so a changed tick length
// applies from its next wait.
LevelMonitorTiming timing() {
    std::lock_guard lock(timing_mutex);
    return current_timing;
}

// The one monitor thread. Starting joins the previous one (which has seen the cleared flag),
// so at most one monitor runs; at exit the thread is stopped and joined.
struct MonitorSlot {
    // Held while a thread is joined or replaced, so concurrent starts and joins take turns. The
    // monitor thread does not take it and can finish while someone waits here.
    std::mutex mutex;
    std::jthread thread;
};
MonitorSlot& monitor_slot() {
    static MonitorSlot slot;
    return slot;
}

// Decides which side's levels a device shows: "USB Mic" matches in any letter case and gets the
// microphone's, a name without "mic" gets the system's.
bool names_microphone(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("mic") != std::string::npos;  // "microphone" contains it too
}

nlohmann::ordered_json float_array(std::span<const float> values) {
    auto out = nlohmann::ordered_json::array();
    for (float v : values) out.push_back(json::f32_wide(v));
    return out;
}

void emit_speech(const EventEmitter& app, bool active) {
    nlohmann::ordered_json payload;
    payload["active"] = active;
    app("vad-speech-activity", payload);  // a failure is of no consequence
}

void wait_tick(std::stop_token stop, std::chrono::milliseconds tick) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false, so a spurious wakeup does not shorten the tick; only the
    // timeout or a stop request ends the wait. Clearing the monitoring flag does not wake it.
    cv.wait_for(lock, stop, tick, [] { return false; });
}

void run_monitor_thread(std::stop_token stop, const EventEmitter& app, const std::vector<std::string>& names);
}  // namespace

bool level_monitoring_active() { return level_monitoring_active_flag.load(); }

void set_level_monitor_timing(LevelMonitorTiming t) {
    std::lock_guard lock(timing_mutex);
    current_timing = t;
}

std::string device_list_debug(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += json::debug_string(names[i]);
    }
    return out + "]";
}

void start_level_monitoring(EventEmitter app, std::vector<std::string> device_names) {
    log_info(LOG_TARGET, "Starting real audio level monitoring for devices: {}", device_list_debug(device_names));
    level_monitoring_active_flag.exchange(false);
    std::this_thread::sleep_for(timing().restart_pause);

    auto& slot = monitor_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.thread.joinable()) {
        // Cleared again because another start may have set the flag during the pause; joining with
        // the flag set would wait for a monitor that keeps running.
        level_monitoring_active_flag.exchange(false);
        slot.thread.join();
    }
    // Must be set before the thread is launched, since the loop tests it first and would end at
    // once.
    level_monitoring_active_flag.exchange(true);
    // The emitter and the names move into the thread's closure, so the monitor does not depend on
    // the caller's objects.
    slot.thread = runtime::spawn_named_thread(
        "level-monitor", [app = std::move(app), names = std::move(device_names)](std::stop_token stop) {
            run_monitor_thread(stop, app, names);
        });
}

void stop_level_monitoring() {
    log_info(LOG_TARGET, "Stopping audio level monitoring");
    level_monitoring_active_flag.exchange(false);
}

// Without a stop beforehand this can wait indefinitely. It must not be called from the emitter,
// which runs on the monitor thread and would be joining itself. Once joined, a further call does
// nothing.
void join_level_monitor() {
    auto& slot = monitor_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.thread.joinable()) slot.thread.join();
}

void restart_level_monitoring(EventEmitter app, const std::optional<std::string>& microphone,
                              const std::optional<std::string>& system_audio) {
    nlohmann::ordered_json payload;
    payload["microphone"] = json::optional_value(microphone);
    payload["system_audio"] = json::optional_value(system_audio);
    app("default-device-changed", payload);

    std::vector<std::string> names;
    if (microphone) names.push_back(*microphone);
    if (system_audio) names.push_back(*system_audio);
    if (names.empty()) return;
    stop_level_monitoring();
    start_level_monitoring(std::move(app), std::move(names));
}

std::vector<float> waveform_points(const TapSamples& tap) {
    const float window = static_cast<float>(tap.sample_rate) * static_cast<float>(WAVEFORM_MS) / 1000.0f;
    // Capped at what the tap holds, since last() requires a count within the span. At 48 kHz the
    // window is 48000 * 300 / 1000 = 14400 samples, reduced to 300 points; 300 samples or fewer
    // pass unchanged.
    const std::size_t w = std::min(tap.samples.size(), static_cast<std::size_t>(window));
    const std::span<const float> last = std::span(tap.samples).last(w);
    if (w > WAVEFORM_POINTS) return decimate_samples(last, WAVEFORM_POINTS);
    return {last.begin(), last.end()};
}

std::optional<nlohmann::ordered_json> build_audio_levels(const std::vector<std::string>& device_names,
                                                         const PipelineLevels& levels, const TapSamples& tap,
                                                         std::uint64_t now_ms) {
    if (device_names.empty()) return std::nullopt;
    // If the clock was set back, the unsigned difference would wrap to a huge age; such levels
    // count as age 0 instead. An age of exactly 2000 ms is still fresh, 2001 is not.
    const std::uint64_t age = now_ms >= levels.updated_at_ms ? now_ms - levels.updated_at_ms : 0;
    const bool fresh = age <= LEVELS_FRESH_MS;
    std::array<float, SPECTRUM_BANDS> spectrum{};
    if (fresh) spectrum = compute_spectrum(tap.samples, tap.sample_rate);
    // Spectrum and waveform are computed once and copied into every entry, because the tap is not
    // split by device. Stale levels zero the spectrum and meters, while the waveform still shows
    // the tap's samples.
    const auto spectrum_json = float_array(spectrum);
    const auto samples_json = float_array(waveform_points(tap));

    auto entries = nlohmann::ordered_json::array();
    for (const auto& name : device_names) {
        const bool input = names_microphone(name);
        float rms = input ? levels.microphone_rms : levels.system_rms;
        float peak = input ? levels.microphone_peak : levels.system_peak;
        bool active = input ? levels.microphone_active : levels.system_active;
        if (!fresh) {
            rms = 0.0f;
            peak = 0.0f;
            active = false;
        }
        nlohmann::ordered_json entry;
        entry["device_name"] = name;
        entry["device_type"] = input ? "input" : "output";
        entry["rms_level"] = json::f32_wide(rms);
        entry["peak_level"] = json::f32_wide(peak);
        entry["is_active"] = active;
        entry["spectrum"] = spectrum_json;
        entry["samples"] = samples_json;
        entries.push_back(std::move(entry));
    }
    nlohmann::ordered_json payload;
    payload["timestamp"] = now_ms;
    payload["levels"] = std::move(entries);
    return payload;
}

namespace {
void run_monitor_thread(std::stop_token stop, const EventEmitter& app, const std::vector<std::string>& names) {
    // Empty at first, which differs from both true and false, so the first tick reports the speech
    // state even when it is inactive.
    std::optional<bool> last_speech;
    while (level_monitoring_active_flag.load() && !stop.stop_requested()) {
        wait_tick(stop, timing().tick);
        // Only a stop request is tested here. After a cleared flag the current tick still sends
        // its events, and the loop condition then ends the monitor.
        if (stop.stop_requested()) break;

        const bool speech = VAD_SPEECH_ACTIVE.load();
        if (last_speech != speech) {
            last_speech = speech;
            emit_speech(app, speech);
        }

        const PipelineLevels levels = pipeline_levels_snapshot().value_or(PipelineLevels{});
        const TapSamples tap = level_tap_samples();
        const auto payload = build_audio_levels(names, levels, tap, unix_time_ms());
        if (payload && !app("audio-levels", *payload)) {
            log_error(LOG_TARGET, "Failed to emit audio levels: {}", "the event could not be delivered");
            // A failed delivery ends the thread but leaves the monitoring flag set; the thread
            // stays joinable until the next start or join collects it.
            break;
        }
    }
    // Sent on every normal way out of the loop, so that a page does not keep showing speech after
    // the monitor has ended.
    emit_speech(app, false);
    log_info(LOG_TARGET, "Audio level monitoring task ended");
}
}  // namespace

}  // namespace ql::audio_processing
