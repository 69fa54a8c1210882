/*
 * Gives each stop test a set of fake services and puts the process-wide recording state back
 * afterwards. The constructor wires the service callbacks to counters and switches held as
 * members, so a test changes a member, runs a stop and then reads the counts and the captured
 * events. Tests that need a live recording call start_manager, which fills the global slot that
 * the stop works from; others just set the flags. The destructor empties the global slots before
 * the members they depend on are destroyed.
 */
#pragma once
// A recording as the stop finds it: IS_RECORDING set, optionally a manager started on a
// scripted audio host (system audio only, a real pipeline and saver) in RECORDING_MANAGER,
// a migrated database as the application's AppState, captured events, and stop services
// whose translation side and clock the test controls.

#include <atomic>
#include <optional>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "database/db_fixture.h"
#include "shared/recording_flags.h"
#include "recording/recording_manager.h"
#include "recording/start_callbacks.h"
#include "recording/start_flows.h"
#include "recording/stop_services.h"
#include "support/event_capture.h"
#include "support/fake_audio_host.h"
#include "support/temp_home.h"

namespace ql::test {

class StopFixture : public ::testing::Test {
protected:
    StopFixture() {
        // The name has to agree with default_render below and with the device that start_manager
        // asks for.
        host->devices_list = {FakeAudioHost::speaker("Speakers", {2, 48000, platform::audio::SampleFormat::F32, {}})};
        host->default_render = "Speakers";
        bus.add_sink("main", events);
        services.clock = &runtime::system_clock();
        // Reads the member at each call, so a test can switch translation on after construction.
        // The callbacks capture this and must not be used once the fixture is gone.
        services.translation_enabled = [this] { return translation_on; };
        services.translation_engine = [this] { return engine; };
        // Reports success at once whatever the timeout, so no test waits for translations; only
        // the number of calls is recorded.
        services.wait_for_final_translations = [this](std::chrono::milliseconds) {
            ++drain_checks;
            return true;
        };
        // An empty result means that no segment lacks its final translation.
        services.segments_missing_final_translation = [this](const recording::SequencedTexts&) {
            ++missing_checks;
            return recording::SequencedTexts{};
        };
        services.submit_final_translation = [](dispatch::AppHandle&, const std::string&, std::uint64_t) {};
        services.update_tray_menu = [this](dispatch::AppHandle&) { ++tray_updates; };
        services.stop_level_monitoring = [] {};
    }

    ~StopFixture() override {
        std::unique_ptr<recording::RecordingManager> manager;
        {
            std::lock_guard lock(recording::RECORDING_MANAGER.lock);
            // Moved out under the lock but stopped after its release, so the flush does not run
            // with the slot locked.
            manager = std::move(recording::RECORDING_MANAGER.manager);
        }
        if (manager) manager->stop_streams_with_flush();
        {
            std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
            recording::TRANSCRIPTION_TASK.handle = {};
        }
        {
            std::lock_guard lock(recording::TRANSCRIPT_LISTENER.lock);
            // The id belongs to this fixture's bus, which is still alive during the destructor
            // body. Left in the global, it would refer to a destroyed bus in the next test.
            if (recording::TRANSCRIPT_LISTENER.id) bus.unlisten(*recording::TRANSCRIPT_LISTENER.id);
            recording::TRANSCRIPT_LISTENER.id.reset();
        }
        shared::IS_RECORDING = false;
        shared::stop_in_progress = false;
        if (db_state) db_state->db.cleanup();
    }

    // Registers a migrated database as AppState.
    void open_database() {
        auto m = database::DatabaseManager::open(db.env);
        // A failed ASSERT only returns from this helper, so the calling test carries on unless it
        // checks for the failure itself.
        ASSERT_TRUE(m.has_value()) << m.error().message;
        db_state = std::make_shared<database::AppState>(database::AppState{std::move(*m)});
        ASSERT_TRUE(app.state().manage(db_state));
    }

    // Starts a manager for the meeting and puts it in the slot; IS_RECORDING is set.
    recording::RecordingManager& start_manager(const std::string& meeting = "Weekly") {
        recording::ManagerOptions options;
        options.host = host;
        options.saver.bus = &bus;
        auto m = std::make_unique<recording::RecordingManager>(options);
        m->recording_saver().set_meeting_name(meeting);
        auto input = m->start({.microphone = nullptr,
                               .system = std::make_shared<const audio::AudioDevice>(
                                   audio::AudioDevice{"Speakers", audio::AudioDeviceType::Output}),
                               .recordings_folder = home.home() / "recordings"});
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed start the manager is still stored and the flag still
        // set.
        EXPECT_TRUE(input.has_value()) << input.error().message;
        if (input) transcription_input.emplace(std::move(*input));
        // Taken before the move; the object stays at the same heap address, so the reference holds
        // until the manager in the slot is destroyed.
        auto& ref = *m;
        {
            std::lock_guard lock(recording::RECORDING_MANAGER.lock);
            recording::RECORDING_MANAGER.manager = std::move(m);
        }
        shared::IS_RECORDING = true;
        return ref;
    }

    // The names of the captured events, in order.
    std::vector<std::string> event_names() const { return events->names(); }

    TempHome home;
    DbFixture db;
    std::shared_ptr<database::AppState> db_state;
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    // Declared before app, which is initialised from it; members are built in declaration order
    // and destroyed in reverse.
    runtime::EventBus bus;
    std::shared_ptr<EventCapture> events = std::make_shared<EventCapture>();
    dispatch::AppHandle app{bus};
    std::optional<runtime::Receiver<audio::AudioChunk>> transcription_input;

    recording::StopServices services;
    bool translation_on = false;
    std::string engine = "remote";
    // Atomic, so a callback may count on another thread while the test reads.
    std::atomic<int> drain_checks{0};
    std::atomic<int> missing_checks{0};
    std::atomic<int> tray_updates{0};
};

}  // namespace ql::test
