/*
 * Checks two things against a fake host: how the default output is described, and how opening a
 * microphone stream shows whether access is granted. The output's kind and Bluetooth flag come
 * from its name, while the sample rate comes from its default configuration. The permission probe
 * goes through default device, configuration, building and playing, and the first step that fails
 * makes the answer false.
 */
#include "audio/devices/audio_permission.h"
#include "audio/devices/output_device_info.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/fake_audio_host.h"

namespace ql::audio {
namespace {

using platform::audio::SampleFormat;
using platform::audio::StreamConfig;
using test::FakeAudioHost;

TEST(OutputDeviceInfo, NameRules) {
    struct Case {
        const char* name;
        bool bluetooth;
        const char* type;
    };
    // The flag and the type are judged separately. "Headset Earphone (USB Audio)" is flagged as
    // Bluetooth despite the USB in its name, and "Speakerphone (Bluetooth)" is a Speaker although
    // it contains "phone". A name without a known word gets the type "Unknown".
    const Case cases[] = {
        {"Speakers (Realtek(R) Audio)", false, "Speaker"},
        {"Headphones (WH-1000XM4 Stereo)", true, "Headphones"},
        {"Headset Earphone (USB Audio)", true, "Headphones"},
        {"Speakerphone (Bluetooth)", true, "Speaker"},
        {"BT Speaker", true, "Speaker"},
        {"Digital Output (S/PDIF)", false, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = classify_output_device(c.name, 48000);
        EXPECT_EQ(info.is_bluetooth, c.bluetooth);
        EXPECT_EQ(info.device_type, c.type);
    }
    // The raw string needs the delimiter j because the device name ends in a parenthesis followed
    // by a quote, which would close a plain raw string too soon.
    EXPECT_EQ(to_json(classify_output_device("Speakers (Realtek(R) Audio)", 48000)).dump(),
              R"j({"device_name":"Speakers (Realtek(R) Audio)","is_bluetooth":false,"sample_rate":48000,"device_type":"Speaker"})j");
}

TEST(OutputDeviceInfo, DefaultDeviceAndItsRate) {
    FakeAudioHost host;
    auto out = FakeAudioHost::speaker("Speakers", {2, 44100, SampleFormat::F32, std::nullopt});
    // Without a default configuration the rate is unknown. That is no error: the device is still
    // described below, with null as its rate.
    out.default_output.reset();
    host.devices_list = {out};
    // The speaker is in the list but not yet the default, and a listed device is not taken in its
    // place.
    auto none = active_output_device(host);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "No default output device found");

    host.default_render = "Speakers";
    auto info = active_output_device(host);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(to_json(*info)["sample_rate"], nullptr);
}

TEST(AudioPermission, EachFailingStepIsFalseWithItsLine) {
    struct Case {
        const char* name;
        bool has_default;
        bool config_ok;
        // An empty text lets the step succeed, and any other text is the error the fake host
        // reports for it.
        std::string build_error, play_error;
        bool expected;
        const char* line;
    };
    // The rows follow the order of the probe's steps, and each of the first four breaks one step
    // further along. In the first row the microphone is still listed, so the missing default alone
    // is enough for false.
    const Case cases[] = {
        {"no microphone", false, true, "", "", false,
         "[trigger_audio_permission] No default input device found - permission likely denied"},
        {"no config", true, false, "", "", false, "[trigger_audio_permission] Failed to get input config: "},
        {"build refused", true, true, "Access denied", "", false,
         "[trigger_audio_permission] Failed to build input stream: Access denied - permission likely denied"},
        {"play refused", true, true, "", "busy", false,
         "[trigger_audio_permission] Failed to play stream: busy - permission likely denied"},
        {"granted", true, true, "", "", true, "[trigger_audio_permission] Stream played successfully - permission granted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioHost host;
        auto mic = FakeAudioHost::microphone("Mic", {1, 44100, SampleFormat::I16, std::nullopt});
        if (!c.config_ok) mic.default_input.reset();
        host.devices_list = {mic};
        if (c.has_default) host.default_capture = "Mic";
        host.build_error = c.build_error;
        host.play_error = c.play_error;
        log::Capture logs;
        EXPECT_EQ(trigger_audio_permission(host, std::chrono::milliseconds(0)), c.expected);
        EXPECT_TRUE(logs.contains(c.line));
        if (c.expected) {
            // One stream is opened, and it is closed again by the time the probe returns. It asks
            // for F32 although the microphone's default is I16, so the format does not come from
            // the default configuration.
            ASSERT_EQ(host.streams.size(), 1u);
            EXPECT_EQ(host.streams[0]->config.format, SampleFormat::F32);  // the probe asks for floats
            EXPECT_TRUE(host.streams[0]->dropped);
        }
    }
}

}  // namespace
}  // namespace ql::audio
