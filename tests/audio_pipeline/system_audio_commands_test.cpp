/*
 * Pins down what the system audio commands return on a platform without monitoring or capture,
 * down to the exact error texts. It also checks the JSON payloads of the state events and which
 * devices the listing returns. A fake host supplies the devices and can be told to fail
 * enumeration, so no sound hardware is involved.
 */
#include "audio_pipeline/system_audio_commands.h"

#include <gtest/gtest.h>

#include "audio_pipeline/system_audio_detector.h"
#include "runtime/events.h"
#include "support/fake_audio_host.h"

namespace ql::audio_pipeline {
namespace {

TEST(SystemAudioCommands, MonitoringIsRefusedPlainlyOnThisPlatform) {
    runtime::EventBus events;
    std::vector<std::string> seen;
    events.listen("system-audio-started", [&](const std::string& p) { seen.push_back(p); });
    events.listen("system-audio-stopped", [&](const std::string& p) { seen.push_back(p); });
    dispatch::DetectorSlot slot;

    // The star unwraps the result: the call itself succeeds and its value is false. Without it the
    // check would be about success, not about the state.
    EXPECT_FALSE(*get_system_audio_monitoring_status(slot));
    auto started = start_system_audio_monitoring(events, slot);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, "System audio monitoring is not supported on this platform");
    // The refused start must leave the slot as it was, which is why the stop that follows reports
    // that nothing is active.
    EXPECT_FALSE(*get_system_audio_monitoring_status(slot));
    auto stopped = stop_system_audio_monitoring(slot);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message, "System audio monitoring is not active");
    EXPECT_TRUE(seen.empty());

    // The second round shows that a failed attempt changes nothing for the next one.
    for (int i = 0; i < 2; ++i) {
        auto capture = start_system_audio_capture_command();
        ASSERT_FALSE(capture.has_value());
        EXPECT_EQ(capture.error().message,
                  "Failed to start system audio capture: System audio capture not yet implemented for this platform");
    }
}

// Names travel as a JSON array with inner quotes escaped, and a missing list becomes null rather
// than an empty array.
TEST(SystemAudioCommands, StateEventsCarryTheNames) {
    runtime::EventBus events;
    std::vector<std::string> seen;
    events.listen("system-audio-started", [&](const std::string& p) { seen.push_back("started " + p); });
    events.listen("system-audio-stopped", [&](const std::string& p) { seen.push_back("stopped " + p); });
    emit_system_audio_state(events, std::vector<std::string>{"Player", "Browser \"x\""});
    emit_system_audio_state(events, std::nullopt);
    EXPECT_EQ(seen, (std::vector<std::string>{"started [\"Player\",\"Browser \\\"x\\\"\"]", "stopped null"}));
}

TEST(SystemAudioCommands, ListsDevicesThatCanPlay) {
    ql::test::FakeAudioHost host;
    const platform::audio::StreamConfig config{2, 48000, platform::audio::SampleFormat::F32, std::nullopt};
    host.devices_list = {ql::test::FakeAudioHost::speaker("Speakers_Test", config),
                         ql::test::FakeAudioHost::microphone("Microphone_Test", config),
                         ql::test::FakeAudioHost::speaker("Speakers_Test", config)};
    auto names = list_system_audio_devices_command(host);
    ASSERT_TRUE(names.has_value());
    // The microphone is filtered out, while two speakers of the same name both stay, in host
    // order.
    EXPECT_EQ(*names, (std::vector<std::string>{"Speakers_Test", "Speakers_Test"}));

    host.enumeration_fails = true;
    auto failed = list_system_audio_devices_command(host);
    ASSERT_FALSE(failed.has_value());
    // rfind with position 0 is a prefix test; the host's own error text after the last colon is
    // left open.
    EXPECT_EQ(failed.error().message.rfind("Failed to list system audio devices: Failed to enumerate output devices: ", 0), 0u);
}

}  // namespace
}  // namespace ql::audio_pipeline
