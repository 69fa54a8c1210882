/*
 * Checks how a device name typed with an "(input)" or "(output)" suffix is split into a bare name
 * and a direction, and how a device is written as JSON. The strict parser demands the suffix,
 * while the lenient one takes a direction from its caller and uses it when the suffix is absent.
 * Both trim the name and refuse a blank one with the same message.
 */
#include "audio/devices/device_id.h"

#include <gtest/gtest.h>

namespace ql::audio {
namespace {

TEST(DeviceId, ParseDeviceSuffix) {
    struct Case {
        const char* id;
        const char* name;  // nullptr: error
        // Not compared in rows that expect an error, where Input is just filler.
        AudioDeviceType type;
        const char* error;
    };
    // Case of the suffix and the space before it do not matter, and repeated suffixes all go. The
    // suffix must end the string, though: "Mic (input) " with one trailing space counts as having
    // none, while leading spaces are dropped.
    const Case cases[] = {
        {"  Mic (input)", "Mic", AudioDeviceType::Input, nullptr},
        {"Speakers(OUTPUT)", "Speakers", AudioDeviceType::Output, nullptr},
        {"Speakers (output)(output)", "Speakers", AudioDeviceType::Output, nullptr},
        {"Mic", nullptr, AudioDeviceType::Input, "Device type (input/output) not specified in the name"},
        {"Mic (input) ", nullptr, AudioDeviceType::Input, "Device type (input/output) not specified in the name"},
        {"   ", nullptr, AudioDeviceType::Input, "Device name cannot be empty"},
        {"", nullptr, AudioDeviceType::Input, "Device name cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = parse_device_suffix(c.id);
        if (c.name) {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            EXPECT_EQ(r->name, c.name);
            EXPECT_EQ(r->device_type, c.type);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

TEST(DeviceId, ParseDeviceIdFallsBackToTheGivenDirection) {
    auto plain = parse_device_id("  USB Mic ", AudioDeviceType::Input);
    ASSERT_TRUE(plain.has_value());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*plain, (AudioDevice{"USB Mic", AudioDeviceType::Input}));

    // A suffix in the text beats the direction passed in: Input is given, yet the result is
    // Output.
    auto suffixed = parse_device_id("Speakers (output)", AudioDeviceType::Input);
    ASSERT_TRUE(suffixed.has_value());
    EXPECT_EQ(*suffixed, (AudioDevice{"Speakers", AudioDeviceType::Output}));

    // The fallback covers a missing suffix, not a missing name, so a space and a tab still fail.
    auto blank = parse_device_id(" \t", AudioDeviceType::Output);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().message, "Device name cannot be empty");
}

TEST(DeviceId, JsonForm) {
    EXPECT_EQ(to_json(AudioDevice{"Mic", AudioDeviceType::Input}).dump(),
              R"({"name":"Mic","device_type":"Input"})");
}

}  // namespace
}  // namespace ql::audio
