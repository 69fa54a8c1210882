// Which devices a start uses: stored preferences with their fallbacks, named ids, and the
// default output device of a scripted audio host.
#include <gtest/gtest.h>

#include "common/log.h"
#include "recording/device_choice.h"
#include "support/fake_audio_host.h"

namespace ql::recording {
namespace {

using audio::AudioDevice;
using audio::AudioDeviceType;
using Opt = std::optional<std::string>;

// The two callbacks give the device choice a default device or the error a host without one would
// give, each side on its own. They run after this function has returned, so they keep copies of
// the flags.
DefaultDevices defaults(bool microphone, bool output) {
    return DefaultDevices{
        .microphone = [microphone]() -> Result<AudioDevice> {
            if (!microphone) return Error{ErrorKind::NotFound, "No default input device found"};
            return AudioDevice{"Built-in Mic", AudioDeviceType::Input};
        },
        .output = [output]() -> Result<AudioDevice> {
            if (!output) return Error{ErrorKind::NotFound, "No default output device found"};
            return AudioDevice{"Speakers", AudioDeviceType::Output};
        },
    };
}

// One string covers the name, the type and a missing device, which reads "-", so the tables can
// compare a device in a single check.
std::string describe(const std::shared_ptr<const AudioDevice>& d) {
    return d ? d->name + "/" + audio::to_string(d->device_type) : "-";
}

// A stored name without a usable suffix is logged and replaced by the default, whereas a
// well-formed one is taken without asking whether it exists.
TEST(DeviceChoice, PreferredDevicesWithTheirFallbacks) {
    struct Case {
        const char* name;
        Opt mic, system;
        bool default_mic, default_output;
        std::string expect_mic, expect_system;
        bool follow_mic, follow_system;
        const char* warn;  // a line that must be logged, or nullptr
    };
    // The follow flags tell whether a preference was stored, not which device came out. "USB Mic"
    // without a suffix ends on the built-in microphone but is still not followed, and with no
    // default output the system side is empty yet followed. "Loopback (output)" shows that the
    // suffix decides the type, even in the microphone's place.
    const Case cases[] = {
        {"nothing stored", {}, {}, true, true, "Built-in Mic/Input", "Speakers/Output", true, true, nullptr},
        {"both stored", "USB Mic (input)", "HDMI (output)", true, true, "USB Mic/Input", "HDMI/Output", false, false,
         nullptr},
        {"no suffix", "USB Mic", {}, true, true, "Built-in Mic/Input", "Speakers/Output", false, true,
         "⚠️ Preferred microphone 'USB Mic' not available: Device type (input/output) not specified in the name"},
        {"output suffix as microphone", "Loopback (output)", {}, true, true, "Loopback/Output", "Speakers/Output",
         false, true, nullptr},
        {"no default output", {}, {}, true, false, "Built-in Mic/Input", "-", true, true,
         "⚠️ No default system audio available: No default output device found"},
        {"nothing at all", {}, {}, false, false, "-", "-", true, true,
         "   Recording will continue with microphone only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        auto choice = choose_preferred_devices(c.mic, c.system, defaults(c.default_mic, c.default_output));
        EXPECT_EQ(describe(choice.microphone), c.expect_mic);
        EXPECT_EQ(describe(choice.system), c.expect_system);
        EXPECT_EQ(choice.follow_mic, c.follow_mic);
        EXPECT_EQ(choice.follow_system, c.follow_system);
        // A null warn means that the row makes no claim about the log, not that the log must be
        // empty.
        if (c.warn) {
            EXPECT_TRUE(logs.contains(c.warn));
        }
    }
}

// Unlike stored preferences, named devices have no fallback: a bad name ends the choice with an
// error, and a side that was not named stays empty.
TEST(DeviceChoice, NamedDevicesAreTakenAsPassed) {
    struct Case {
        const char* name;
        Opt mic, system;
        std::string expect_mic, expect_system, error;
    };
    // A missing suffix is filled in from the place of the argument, so "HDMI" as the system device
    // becomes an output. An empty or blank string is not the same as no name: it is an error, and
    // the message quotes it as passed, spaces included.
    const Case cases[] = {
        {"suffixes", "USB Mic (input)", "HDMI (output)", "USB Mic/Input", "HDMI/Output", ""},
        {"no suffixes", "  USB Mic ", "HDMI", "USB Mic/Input", "HDMI/Output", ""},
        {"microphone only", "USB Mic", {}, "USB Mic/Input", "-", ""},
        {"empty microphone", "", "HDMI", "", "", "Invalid microphone device '': Device name cannot be empty"},
        {"blank system", "USB Mic", "  ", "", "", "Invalid system device '  ': Device name cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto choice = choose_named_devices(c.mic, c.system);
        if (!c.error.empty()) {
            ASSERT_FALSE(choice);
            EXPECT_EQ(choice.error().message, c.error);
            // Rows that expect an error leave the device columns blank, and there is no choice to
            // compare them with.
            continue;
        }
        ASSERT_TRUE(choice) << choice.error().message;
        EXPECT_EQ(describe(choice->microphone), c.expect_mic);
        EXPECT_EQ(describe(choice->system), c.expect_system);
        // Tests whether a name was passed at all. The side left out is marked as followed although
        // its device is still empty here.
        EXPECT_EQ(choice->follow_mic, !c.mic);
        EXPECT_EQ(choice->follow_system, !c.system);
    }
}

TEST(DeviceChoice, DefaultOutputDeviceOfTheHost) {
    test::FakeAudioHost host;
    // A host with no devices and no default must give an error rather than a device with an empty
    // name.
    auto missing = get_default_output_device(host);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No default output device found");

    // The host finds its default by name, so the device in the list and default_render have to
    // carry the same one.
    host.devices_list = {test::FakeAudioHost::speaker("Speakers_Test", {2, 48000, platform::audio::SampleFormat::F32, {}})};
    host.default_render = "Speakers_Test";
    auto found = get_default_output_device(host);
    ASSERT_TRUE(found);
    // Comparing the whole device also checks the type, which has to be Output.
    EXPECT_EQ(*found, (AudioDevice{"Speakers_Test", AudioDeviceType::Output}));
}

}  // namespace
}  // namespace ql::recording
