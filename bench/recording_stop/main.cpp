// recording.stop_ms: `stop_recording` until `recording-stopped` has reached a page sink, for
// a recording fed 60 s of system audio on a scripted host, with a transcription task that
// ends as soon as its input closes and translation off. The reference is the same
// recording's flush and save alone, so the figure shows what the stop adds around them:
// the waits, the stage events and the history write.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "dispatch/app_handle.h"
#include "bench_line.h"
#include "common/log.h"
#include "database/manager.h"
#include "shared/recording_flags.h"
#include "recording/recording_manager.h"
#include "recording/start_flows.h"
#include "recording/stop_entry.h"
#include "support/event_capture.h"
#include "support/fake_audio_host.h"
#include "support/temp_home.h"
#include "transcription/task_handle.h"

namespace {

using namespace ql;
using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 3;
constexpr int SECONDS = 60;
constexpr std::size_t FRAMES = 480;  // 10 ms at 48 kHz

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::size_t count_checkpoints(const std::filesystem::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".mp4") ++n;
    return n;
}

// Starts a recording, feeds it 60 s of a quiet tone and a line per second, and leaves it in
// the slot with an instant transcription task.
bool record(test::FakeAudioHost& host, const std::shared_ptr<test::FakeAudioHost>& shared, runtime::EventBus& bus,
            const std::filesystem::path& folder) {
    recording::ManagerOptions options;
    options.host = shared;
    options.saver.bus = &bus;
    auto manager = std::make_unique<recording::RecordingManager>(options);
    manager->recording_saver().set_meeting_name("Bench");
    const auto first_stream = host.streams.size();
    auto input = manager->start({.microphone = nullptr,
                                 .system = std::make_shared<const audio::AudioDevice>(
                                     audio::AudioDevice{"Speakers", audio::AudioDeviceType::Output}),
                                 .recordings_folder = folder});
    if (!input) {
        std::fprintf(stderr, "start failed: %s\n", input.error().message.c_str());
        return false;
    }
    auto task = transcription::spawn_task("bench-asr", [rx = std::make_shared<runtime::Receiver<audio::AudioChunk>>(
                                                            std::move(*input))] {
        while (rx->receive()) {
        }
    });
    std::vector<float> block(FRAMES * 2);
    for (int s = 0; s < SECONDS; ++s) {
        for (std::size_t b = 0; b < 48000 / FRAMES; ++b) {
            for (std::size_t i = 0; i < FRAMES; ++i) {
                const float v = 0.05f * std::sin(2.0f * 3.14159f * 440.0f * float(b * FRAMES + i) / 48000.0f);
                block[2 * i] = block[2 * i + 1] = v;
            }
            host.push_block(first_stream, block);
        }
        manager->recording_saver().add_segment({.id = "seg_" + std::to_string(s),
                                                .text = "line " + std::to_string(s),
                                                .audio_start_time = double(s),
                                                .audio_end_time = double(s) + 0.9,
                                                .sequence_id = std::uint64_t(s)});
    }
    // Fed faster than real time: wait until the saver has encoded the two 30 s checkpoints a
    // real 60 s recording would have written while it ran.
    const auto checkpoints = manager->meeting_folder().value() / ".checkpoints";
    for (int i = 0; i < 600 && count_checkpoints(checkpoints) < SECONDS / 30; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(recording::RECORDING_MANAGER.lock);
        recording::RECORDING_MANAGER.manager = std::move(manager);
    }
    {
        std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
        recording::TRANSCRIPTION_TASK.handle = std::move(task);
    }
    shared::IS_RECORDING = true;
    return true;
}

}  // namespace

int main() {
    log::set_max_level(log::LevelFilter::Error);
    test::TempHome home;
    auto host = std::make_shared<test::FakeAudioHost>();
    host->devices_list = {test::FakeAudioHost::speaker("Speakers", {2, 48000, platform::audio::SampleFormat::F32, {}})};
    host->default_render = "Speakers";

    runtime::EventBus bus;
    dispatch::AppHandle app(bus);
    auto env = database::default_database_env();
    env.resolve_app_data_dir = [&home]() -> Result<std::filesystem::path> { return home.data_home() / "app"; };
    auto db = database::DatabaseManager::open(env);
    if (!db) return 1;
    auto state = std::make_shared<database::AppState>(database::AppState{std::move(*db)});
    app.state().manage(state);
    auto events = std::make_shared<test::EventCapture>();
    bus.add_sink("main", events);

    auto services = recording::default_stop_services();
    services.translation_enabled = [] { return false; };
    services.update_tray_menu = nullptr;

    std::vector<double> stops, references;
    for (int round = 0; round < ROUNDS; ++round) {
        if (!record(*host, host, bus, home.home() / "ref")) return 1;
        std::unique_ptr<recording::RecordingManager> manager;
        {
            std::lock_guard lock(recording::RECORDING_MANAGER.lock);
            manager = std::move(recording::RECORDING_MANAGER.manager);
        }
        auto t = Clock::now();
        manager->stop_streams_with_flush();
        manager->save_recording(app);
        references.push_back(ms_since(t));
        manager.reset();
        {
            std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
            recording::TRANSCRIPTION_TASK.handle.join();
            recording::TRANSCRIPTION_TASK.handle = {};
        }
        shared::IS_RECORDING = false;

        if (!record(*host, host, bus, home.home() / "stop")) return 1;
        events->clear();
        t = Clock::now();
        if (auto r = recording::stop_recording(app, {}, services); !r) return 1;
        if (!events->wait_for("recording-stopped", std::chrono::seconds(30))) return 1;
        stops.push_back(ms_since(t));
    }
    state->db.cleanup();
    bench::print_bench("recording.stop_ms", median(stops), "ms", median(references), "<=1500,ratio<=1.3");
    return 0;
}
