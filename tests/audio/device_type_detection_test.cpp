/*
 * Checks how an output or input is judged to be wired, Bluetooth or unknown from its name, and
 * failing that from its buffer latency. Each row also names a piece of the log line that decided
 * the matter, because several rules lead to the same answer and the type alone would not show
 * which one applied. A narrower test that looks at the name alone is checked beside it.
 */
#include "audio/devices/device_type_detection.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace ql::audio {
namespace {

TEST(DeviceTypeDetection, NamesAndLatency) {
    using T = DeviceConnectionType;
    struct Case {
        const char* name;
        std::uint32_t buffer, rate;
        T expected;
        const char* logged;  // a part of the deciding log line
    };
    // Name rules come before latency: 512 frames at 48000 Hz last 10.67 ms, which alone would mean
    // wired, yet the Bluetooth names win. "Subtitle Mic" contains "bt" without a space before it,
    // so no name rule applies and latency decides. Exactly 20 ms (400 / 20000) and exactly 50 ms
    // (1000 / 20000) are still ambiguous, and a zero buffer or rate gives no latency at all.
    const Case cases[] = {
        {"Headset (Bluetooth Hands-Free AG Audio)", 512, 48000, T::Bluetooth, "Bluetooth Hands-Free detected"},
        {"Bluetooth Audio Renderer", 512, 48000, T::Bluetooth, "Bluetooth Audio prefix detected"},
        {"Speakers (Realtek Bluetooth)", 512, 48000, T::Wired, "Built-in audio detected"},
        {"Microphone (USB Audio Device)", 512, 48000, T::Wired, "USB Audio detected"},
        {"Speakers (2- Jabra Evolve2 65)", 512, 48000, T::Bluetooth, "(pattern: 'jabra')"},
        {"AirPods Pro", 512, 48000, T::Bluetooth, "Tier 1 Bluetooth pattern matched: 'AirPods Pro' (pattern: 'airpods')"},
        {"Logitech BT", 512, 48000, T::Bluetooth, "(pattern: ' bt') - lower confidence"},
        {"Virtual Bluetooth Device", 512, 48000, T::Bluetooth, "Tier 2"},
        {"CABLE Output (VB-Audio Virtual Cable)", 512, 48000, T::Wired, "(pattern: 'vb-audio')"},
        {"立体声混音 (Device)", 512, 48000, T::Wired, "treating as Wired"},
        {"ÉCOUTEURS BLUETOOTH", 512, 48000, T::Bluetooth, "(pattern: 'bluetooth')"},
        {"Subtitle Mic", 512, 48000, T::Wired, "Low buffer latency: 10.67ms"},
        {"Subtitle Mic", 512, 16000, T::Unknown, "Ambiguous buffer latency: 32.00ms"},
        {"Subtitle Mic", 512, 8000, T::Bluetooth, "High buffer latency detected: 64.00ms"},
        {"Subtitle Mic", 1000, 20000, T::Unknown, "Ambiguous buffer latency: 50.00ms"},
        {"Subtitle Mic", 400, 20000, T::Unknown, "Ambiguous buffer latency: 20.00ms"},
        {"Subtitle Mic", 512, 0, T::Unknown, "Could not determine device type for 'Subtitle Mic'"},
        {"", 0, 48000, T::Unknown, "Could not determine device type for ''"},
    };
    for (const auto& c : cases) {
        // The rate is added because "Subtitle Mic" appears in several rows.
        SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(c.rate));
        // A fresh capture for each row keeps a line logged by an earlier row from satisfying this
        // one.
        log::Capture logs;
        EXPECT_EQ(detect_device_type(c.name, c.buffer, c.rate), c.expected);
        EXPECT_TRUE(logs.contains(c.logged));
    }
}

TEST(DeviceTypeDetection, MonitorNameTestIsNarrower) {
    EXPECT_TRUE(is_bluetooth_name("Wireless Headset"));
    EXPECT_TRUE(is_bluetooth_name("My AIRPODS"));
    // detect_device_type knows "jabra" as a Bluetooth pattern, but this test does not, so the two
    // can disagree about one device.
    EXPECT_FALSE(is_bluetooth_name("Jabra Evolve"));
    EXPECT_EQ(describe_buffer_durations(DeviceConnectionType::Wired), "(20ms, 50ms)");
    EXPECT_EQ(describe_buffer_durations(DeviceConnectionType::Unknown), "(80ms, 180ms)");
}

}  // namespace
}  // namespace ql::audio
