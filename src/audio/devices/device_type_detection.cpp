/*
 * Guesses a device's connection from its lower-cased name by trying groups of patterns in a fixed
 * order, where the first hit decides. Buffer latency is consulted only when no pattern matches,
 * and what remains open is Unknown. The monitor's shorter name test stands apart from this chain
 * and can disagree with it.
 */
#include "audio/devices/device_type_detection.h"

#include <string>

#include "audio/devices/name_text.h"
#include "common/log.h"

namespace ql::audio {

namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::device_detection";

// Patterns in all these tables must be lower case, because they are searched for in a lower-cased
// name. The first entry is contained in the other two, so it is the one that gets logged.
constexpr std::string_view TIER1[] = {"airpods", "airpods pro", "airpods max"};
constexpr std::string_view TIER2[] = {
    "bluetooth", "wh-1000xm", "quietcomfort", "freebuds", "galaxy buds", "surface headphones", "beats",
    "jabra",     "plantronics", "蓝牙",       "藍牙",      "블루투스",    "ブルートゥース",
};
// The space in the two "bt" patterns demands a gap on one side: "BT Headset" matches, "BT-500"
// does not.
constexpr std::string_view TIER3[] = {"bt ", " bt", "wireless", "无线", "無線", "무선"};
constexpr std::string_view VIRTUAL[] = {
    "blackhole", "vb-audio", "virtual", "loopback", "monitor", "立体声混音", "立体聲混音",
    "波形输出混音", "스테레오 믹스", "ステレオ ミキサー", "虚拟", "가상",
};

// The pointer refers to the table itself, which has static lifetime, so it stays valid; null means
// no match. Table order decides which of several matching patterns is returned.
template <std::size_t N>
const std::string_view* first_match(const std::string& lower, const std::string_view (&table)[N]) {
    for (const auto& p : table)
        if (lower.find(p) != std::string::npos) return &p;
    return nullptr;
}


}  // namespace

const char* to_string(DeviceConnectionType type) {
    switch (type) {
        case DeviceConnectionType::Wired: return "Wired";
        case DeviceConnectionType::Bluetooth: return "Bluetooth";
        case DeviceConnectionType::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::pair<std::chrono::milliseconds, std::chrono::milliseconds> buffer_durations(DeviceConnectionType type) {
    using std::chrono::milliseconds;
    // Unknown gets values close to Bluetooth's, so an unrecognised device is given the longer
    // durations, not the wired ones.
    switch (type) {
        case DeviceConnectionType::Wired: return {milliseconds(20), milliseconds(50)};
        case DeviceConnectionType::Bluetooth: return {milliseconds(80), milliseconds(200)};
        case DeviceConnectionType::Unknown: return {milliseconds(80), milliseconds(180)};
    }
    return {milliseconds(80), milliseconds(180)};
}

std::string describe_buffer_durations(DeviceConnectionType type) {
    auto [a, b] = buffer_durations(type);
    return fmt::format("({}ms, {}ms)", a.count(), b.count());
}

DeviceConnectionType detect_device_type(std::string_view name, std::uint32_t buffer_size, std::uint32_t sample_rate) {
    log_info(LOG_TARGET, "🔍 Detecting device type for: '{}'", name);
    const std::string lower = to_lower_unicode(name);

    // The three specific Bluetooth phrases come before the "usb audio" test, so "Bluetooth Stereo
    // USB Audio" is Bluetooth. The plain word "bluetooth" is tested only later, so "Bluetooth USB
    // Audio" is Wired.
    if (lower.starts_with("bluetooth audio")) {
        log_info(LOG_TARGET, "✅ Windows WASAPI: Bluetooth Audio prefix detected for '{}'", name);
        return DeviceConnectionType::Bluetooth;
    }
    if (contains(lower, "bluetooth hands-free")) {
        log_info(LOG_TARGET, "✅ Windows WASAPI: Bluetooth Hands-Free detected for '{}'", name);
        return DeviceConnectionType::Bluetooth;
    }
    if (contains(lower, "bluetooth stereo")) {
        log_info(LOG_TARGET, "✅ Windows WASAPI: Bluetooth Stereo detected for '{}'", name);
        return DeviceConnectionType::Bluetooth;
    }
    if (contains(lower, "usb audio")) {
        log_info(LOG_TARGET, "✅ Windows WASAPI: USB Audio detected for '{}'", name);
        return DeviceConnectionType::Wired;
    }
    // Standing ahead of the tiers, a chip maker's name outweighs a wireless hint: "Realtek
    // Wireless" is Wired.
    if (contains(lower, "realtek") || contains(lower, "conexant")) {
        log_info(LOG_TARGET, "✅ Windows WASAPI: Built-in audio detected for '{}'", name);
        return DeviceConnectionType::Wired;
    }
    if (auto p = first_match(lower, TIER1)) {
        log_info(LOG_TARGET, "🎧 Tier 1 Bluetooth pattern matched: '{}' (pattern: '{}')", name, *p);
        return DeviceConnectionType::Bluetooth;
    }
    if (auto p = first_match(lower, TIER2)) {
        log_info(LOG_TARGET, "🎧 Tier 2 Bluetooth pattern matched: '{}' (pattern: '{}')", name, *p);
        return DeviceConnectionType::Bluetooth;
    }
    if (auto p = first_match(lower, TIER3)) {
        log_warn(LOG_TARGET, "⚠️ Tier 3 Bluetooth pattern matched: '{}' (pattern: '{}') - lower confidence", name, *p);
        return DeviceConnectionType::Bluetooth;
    }
    // Tested after the Bluetooth tiers, so a virtual device with "bluetooth" in its name counts as
    // Bluetooth.
    if (auto p = first_match(lower, VIRTUAL)) {
        log_info(LOG_TARGET, "🔌 Virtual audio device detected: '{}' (pattern: '{}') - treating as Wired", name, *p);
        return DeviceConnectionType::Wired;
    }
    // A zero in either value skips the heuristic; a zero rate would also make the division
    // meaningless.
    if (buffer_size != 0 && sample_rate != 0) {
        // Converting first avoids integer division. 480 frames at 48000 Hz give 10 ms, so Wired;
        // 1024 at 16000 give 64 ms, so Bluetooth; 1440 at 48000 give 30 ms and stay undecided, as
        // do exactly 20 and 50 ms.
        const double latency_ms = static_cast<double>(buffer_size) / static_cast<double>(sample_rate) * 1000.0;
        if (latency_ms > 50.0) {
            log_warn(LOG_TARGET, "⚠️ High buffer latency detected: {:.2f}ms (buffer_size={}, sample_rate={})",
                     latency_ms, buffer_size, sample_rate);
            log_warn(LOG_TARGET, "   Treating as Bluetooth device (buffer size heuristic)");
            return DeviceConnectionType::Bluetooth;
        }
        if (latency_ms < 20.0) {
            log_debug(LOG_TARGET, "✓ Low buffer latency: {:.2f}ms - likely wired device", latency_ms);
            return DeviceConnectionType::Wired;
        }
        log_debug(LOG_TARGET,
                  "⚠️ Ambiguous buffer latency: {:.2f}ms - cannot determine device type from buffer size",
                  latency_ms);
    }
    log_warn(LOG_TARGET, "⚠️ Could not determine device type for '{}', using conservative (Bluetooth-like) settings",
             name);
    return DeviceConnectionType::Unknown;
}

// The answer picks the monitor's threshold: true allows 3 missed checks before a disconnect, false
// 2. "Jabra" is Bluetooth to detect_device_type but false here, while "Wireless USB Audio" is
// Wired there and true here.
bool is_bluetooth_name(std::string_view name) {
    const std::string lower = to_lower_unicode(name);
    return contains(lower, "airpods") || contains(lower, "bluetooth") || contains(lower, "wireless");
}

}  // namespace ql::audio
