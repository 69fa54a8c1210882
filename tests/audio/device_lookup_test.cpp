/*
 * Checks how a wanted name and direction are turned into a host device with a stream
 * configuration, and how the device list is built. Each test fills a fake host with devices,
 * configuration ranges and defaults, then calls the lookup on it, so no sound hardware is
 * involved. The lookup goes from exact name to contained name to the default device, and then
 * picks a configuration for the device it settled on. Several tests change the same host between
 * calls, so the order of their steps matters.
 */
#include "audio/devices/device_discovery.h"
#include "audio/devices/device_lookup.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/fake_audio_host.h"

namespace ql::audio {
namespace {

using platform::audio::ConfigRange;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;
using test::FakeAudioHost;

const StreamConfig F32_STEREO_48K{2, 48000, SampleFormat::F32, std::nullopt};
const StreamConfig I16_MONO_44K{1, 44100, SampleFormat::I16, std::nullopt};

TEST(DeviceLookup, ExactNameWinsOverContainment) {
    FakeAudioHost host;
    // The first entry also contains "Mic" and comes earlier in host order, so a search that took
    // the first containing name would return it instead of the exact match in second place.
    host.devices_list = {FakeAudioHost::speaker("Speakers (USB Mic)", F32_STEREO_48K),
                         FakeAudioHost::speaker("Mic", I16_MONO_44K),
                         FakeAudioHost::speaker("Mic Monitor", F32_STEREO_48K)};
    auto exact = find_windows_device(host, AudioDevice{"Mic", AudioDeviceType::Output});
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->device.name, "Mic");

    // Without an exact match the first containing name in host order is taken.
    auto contained = find_windows_device(host, AudioDevice{"USB", AudioDeviceType::Output});
    ASSERT_TRUE(contained.has_value());
    EXPECT_EQ(contained->device.name, "Speakers (USB Mic)");

    // Matching respects letter case; an unmatched name falls back to the default device.
    host.default_render = "Mic Monitor";
    // "usb" is not found in "Speakers (USB Mic)", so the lookup passes on to default_render, which
    // has to be set before this call.
    auto lower = find_windows_device(host, AudioDevice{"usb", AudioDeviceType::Output});
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->device.name, "Mic Monitor");
}

TEST(DeviceLookup, SuffixRepetitionsAreRemovedForTheBaseName) {
    EXPECT_EQ(base_device_name("Speakers (output) (output)"), "Speakers");
    EXPECT_EQ(base_device_name("Mic (input)"), "Mic");
    // The comparison here is exact in letter case, unlike parse_device_suffix, which accepts
    // "(OUTPUT)". An upper-case suffix therefore stays part of the base name.
    EXPECT_EQ(base_device_name("Mic (INPUT)"), "Mic (INPUT)");
}

TEST(DeviceLookup, OutputRangeChoice) {
    FakeAudioHost host;
    auto dev = FakeAudioHost::speaker("Speakers", F32_STEREO_48K);
    // The fields are channels, lowest rate, highest rate and format. The first range is F32 but
    // mono and the second is stereo but I16, so the third is the first to meet both wishes. It is
    // taken at its top rate, giving 96000 and not the 48000 of the device's default configuration.
    dev.output_ranges = std::vector<ConfigRange>{{1, 8000, 48000, SampleFormat::F32, std::nullopt},
                                                 {2, 8000, 44100, SampleFormat::I16, std::nullopt},
                                                 {2, 8000, 96000, SampleFormat::F32, std::nullopt}};
    auto i16_only = FakeAudioHost::speaker("Headset", F32_STEREO_48K);
    // No range here is stereo F32, so the first one is used as it stands: mono at its top rate of
    // 16000, although a stereo range with a higher rate follows.
    i16_only.output_ranges = std::vector<ConfigRange>{{1, 8000, 16000, SampleFormat::I16, std::nullopt},
                                                      {2, 8000, 48000, SampleFormat::I16, std::nullopt}};
    host.devices_list = {dev, i16_only};

    log::Capture logs;
    auto stereo = find_windows_device(host, AudioDevice{"Speakers", AudioDeviceType::Output});
    ASSERT_TRUE(stereo.has_value());
    EXPECT_EQ(stereo->config.channels, 2);
    EXPECT_EQ(stereo->config.sample_rate, 96000u);
    EXPECT_EQ(stereo->config.format, SampleFormat::F32);
    EXPECT_TRUE(logs.contains("Using stereo F32 output config: "));

    auto first = find_windows_device(host, AudioDevice{"Headset", AudioDeviceType::Output});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->config.channels, 1);
    EXPECT_EQ(first->config.sample_rate, 16000u);
}

TEST(DeviceLookup, InputPrefersDefaultConfigAndNeverTriesAnotherDevice) {
    FakeAudioHost host;
    auto mic = FakeAudioHost::microphone("Mic", I16_MONO_44K);
    // This would be the better choice under the output rules, being stereo F32. The test shows
    // that for inputs the default configuration, I16 at 44100, still comes first.
    mic.input_ranges->push_back({2, 8000, 48000, SampleFormat::F32, std::nullopt});
    auto broken = FakeAudioHost::microphone("Broken Mic", I16_MONO_44K);
    // With neither a default configuration nor any range, the device can be found by name but not
    // opened in any form.
    broken.default_input.reset();
    broken.input_ranges = std::vector<ConfigRange>{};
    host.devices_list = {mic, broken};
    host.default_capture = "Mic";

    auto found = find_windows_device(host, AudioDevice{"Mic", AudioDeviceType::Input});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->config.format, SampleFormat::I16);
    EXPECT_EQ(found->config.sample_rate, 44100u);

    // The name did match, so the failure is reported for that device, although the default
    // microphone is usable. Recording silently from a different microphone is thus ruled out.
    auto refused = find_windows_device(host, AudioDevice{"Broken Mic", AudioDeviceType::Input});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "No compatible input configuration found for device: Broken Mic");

    // Here no name matches, which is the case where the default device may step in. Once that
    // default is removed below, the error quotes the requested name.
    auto fallback = find_windows_device(host, AudioDevice{"Absent", AudioDeviceType::Input});
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->device.name, "Mic");

    host.default_capture.reset();
    auto none = find_windows_device(host, AudioDevice{"Absent", AudioDeviceType::Input});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "Device not found or no compatible configuration available: Absent");
}

TEST(DeviceDiscovery, RenderDevicesFirstAndDefaultsAsLastResort) {
    FakeAudioHost host;
    // The microphone is listed first on purpose: the result must put the speaker ahead of it
    // whatever the host's order.
    host.devices_list = {FakeAudioHost::microphone("Mic", I16_MONO_44K),
                         FakeAudioHost::speaker("Speakers", F32_STEREO_48K)};
    auto list = discover_devices(host);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (AudioDevice{"Speakers", AudioDeviceType::Output}));
    EXPECT_EQ(list[1], (AudioDevice{"Mic", AudioDeviceType::Input}));

    host.devices_list.clear();
    log::Capture logs;
    // No default was set on this host either, so the last resort adds nothing and the list stays
    // empty instead of failing.
    EXPECT_TRUE(list_audio_devices(host).empty());
    EXPECT_TRUE(logs.contains("No audio devices found, adding default devices only"));

    auto none = default_input_device_name(host);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "No default input device found");
}

}  // namespace
}  // namespace ql::audio
