// Pause, resume and mute of the recording in the slot, and the state queries, through the
// dispatcher as the pages call them.
#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "dispatch/call_helper.h"
#include "recording/state_queries.h"
#include "stop_fixture.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs commands by name through a dispatcher built over the fixture's registry and app, then
// compares the reply text with what the command left behind. The first test has no manager; the
// others get one from start_manager and either read its state directly or feed its device channel
// and saver by hand. Replies are JSON text, so fixed ones are compared as strings, while those
// with variable or quoted values are parsed first. The order of calls within a test matters, since
// each command acts on the state left by the one before.
class PauseAndQueries : public test::StopFixture {
protected:
    PauseAndQueries() {
        app::register_all_commands(registry);
        // Built in the body, through the optional, so that the registry is already filled when the
        // dispatcher receives it.
        dispatcher.emplace(registry, app);
    }
    // The dispatcher was given the registry and the app, so it goes before either of them.
    ~PauseAndQueries() override { dispatcher.reset(); }

    // The reply text, or "error: <text>".
    std::string call(const std::string& name, json args = json::object()) {
        auto out = test::call(*dispatcher, name, std::move(args));
        // An unhandled name is reported as a failure, but the call still returns text; "(no
        // reply)" is not JSON, so a caller that parses it throws.
        EXPECT_TRUE(out.handled) << name;
        if (out.error) return "error: " + *out.error;
        return out.ok.value_or("(no reply)");
    }

    dispatch::Registry registry;
    std::optional<dispatch::Dispatcher> dispatcher;
};

TEST_F(PauseAndQueries, WithoutARecordingEveryCommandAnswersItsEmptyForm) {
    EXPECT_EQ(call("pause_recording"), "error: No recording is currently active");
    EXPECT_EQ(call("resume_recording"), "error: No recording is currently active");
    for (const char* name : {"toggle_mic_mute", "get_mic_mute"}) EXPECT_EQ(call(name), "error: No active recording");
    EXPECT_EQ(call("set_mic_mute", {{"enabled", true}}), "error: No active recording");

    // The whole text is compared, so an added, renamed or reordered key fails here, as does 0.0
    // written as 0.
    EXPECT_EQ(call("get_recording_state"),
              R"({"active_duration":null,"current_pause_duration":null,"is_active":false,"is_paused":false,"is_recording":false,"recording_duration":null,"total_pause_duration":0.0})");
    EXPECT_EQ(call("is_recording"), "false");
    EXPECT_EQ(call("is_recording_paused"), "false");
    EXPECT_EQ(call("get_reconnection_status"), R"({"is_reconnecting":false,"disconnected_device":null})");
    EXPECT_EQ(call("poll_audio_device_events"), "null");
    EXPECT_EQ(call("get_recording_meeting_name"), "null");
    EXPECT_EQ(call("get_meeting_folder_path"), "null");
    EXPECT_EQ(call("get_transcript_history"), "[]");

    // The stop has taken the manager but not yet cleared IS_RECORDING.
    shared::IS_RECORDING = true;
    // The same command failed earlier with "No recording is currently active"; with the flag set
    // it gets as far as looking for the manager.
    EXPECT_EQ(call("pause_recording"), "error: No recording manager found");
    // is_recording follows the flag even with no manager in the slot.
    EXPECT_EQ(json::parse(call("get_recording_state"))["is_recording"], true);
    // Refused commands and plain queries emit nothing.
    EXPECT_TRUE(events->events().empty());
}

TEST_F(PauseAndQueries, PauseResumeAndMuteChangeOneFlagEach) {
    auto& manager = start_manager("Weekly");
    const auto& state = *manager.state();
    EXPECT_EQ(call("get_mic_mute"), "true") << "a recording starts muted";

    EXPECT_EQ(call("resume_recording"), "error: Recording is not paused");
    // A refused resume must not leave the marker set; only the successful one further down sets
    // it.
    EXPECT_FALSE(state.resume_marker);

    EXPECT_EQ(call("pause_recording"), "null");
    EXPECT_EQ(call("pause_recording"), "error: Recording is already paused");
    // Still one event after two calls: the refused second pause does not announce itself again.
    EXPECT_EQ(events->count("recording-paused"), 1u);
    EXPECT_EQ(events->events_named("recording-paused")[0].payload, R"({"message":"Recording paused"})");
    EXPECT_EQ(call("is_recording_paused"), "true");
    EXPECT_TRUE(active_recording_is_paused());
    auto paused = json::parse(call("get_recording_state"));
    EXPECT_EQ(paused["is_active"], false);
    EXPECT_EQ(paused["is_paused"], true);
    EXPECT_EQ(paused["is_waiting_for_device"], false);
    EXPECT_TRUE(paused["current_pause_duration"].is_number());

    // The reply is the new value: muted at the start, so the first toggle gives false and the
    // second true.
    EXPECT_EQ(call("toggle_mic_mute"), "false");
    EXPECT_EQ(call("toggle_mic_mute"), "true");
    EXPECT_EQ(call("set_mic_mute", {{"enabled", true}}), "true");
    std::vector<std::string> mutes;
    for (const auto& e : events->events_named("mic-mute-changed")) mutes.push_back(e.payload);
    // Three events for three calls: setting the mute to the value it already has is announced too.
    EXPECT_EQ(mutes, (std::vector<std::string>{R"({"muted":false})", R"({"muted":true})", R"({"muted":true})"}));
    EXPECT_TRUE(state.paused) << "muting leaves the pause alone";

    EXPECT_EQ(call("resume_recording"), "null");
    EXPECT_TRUE(state.resume_marker);
    EXPECT_EQ(events->events_named("recording-resumed").at(0).payload, R"({"message":"Recording resumed"})");
    auto resumed = json::parse(call("get_recording_state"));
    EXPECT_EQ(resumed["is_active"], true);
    EXPECT_EQ(resumed["current_pause_duration"], nullptr);
    EXPECT_TRUE(state.mic_muted) << "pausing leaves the mute alone";

    EXPECT_EQ(json::parse(call("get_recording_meeting_name")), "Weekly");
    EXPECT_EQ(json::parse(call("get_meeting_folder_path")), manager.meeting_folder()->string());
}

TEST_F(PauseAndQueries, DeviceEventsArePolledOneAtATimeInOrder) {
    auto& manager = start_manager();
    auto [sender, receiver] = runtime::make_channel<audio::DeviceMonitorEvent>();
    // The test keeps the sending end, so it can queue events as a device monitor would.
    manager.device_event_receiver() = std::move(receiver);
    using audio::DeviceMonitorEvent;
    ASSERT_TRUE(sender.send(DeviceMonitorEvent::disconnected("USB Mic", audio::MonitorDeviceType::Microphone)));
    ASSERT_TRUE(sender.send(DeviceMonitorEvent::list_changed()));
    ASSERT_TRUE(sender.send(DeviceMonitorEvent::reconnected("USB Mic", audio::MonitorDeviceType::Microphone)));

    std::vector<std::string> types;
    for (int i = 0; i < 3; ++i) types.push_back(json::parse(call("poll_audio_device_events"))["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"DeviceDisconnected", "DeviceListChanged", "DeviceReconnected"}));
    // The fourth poll finds the queue empty, though the sender is still alive, and answers null
    // without waiting for an event.
    EXPECT_EQ(call("poll_audio_device_events"), "null");
}

TEST_F(PauseAndQueries, TheTranscriptHistoryIsThePageForm) {
    auto& manager = start_manager();
    // Put straight into the saver, so the history is read without any transcription running.
    manager.recording_saver().add_segment({.id = "seg_1", .text = "hello", .audio_end_time = 1.5, .sequence_id = 1});
    auto history = json::parse(call("get_transcript_history"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["id"], "seg_1");
    EXPECT_EQ(history[0]["text"], "hello");
}

}  // namespace
}  // namespace ql::recording
