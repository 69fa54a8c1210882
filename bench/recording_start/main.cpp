// recording.start_ms: `start_recording` with no devices named until `recording-started` has
// reached a page sink, on a private PulseAudio daemon (default microphone and speaker
// loopback). The reference is opening the same two capture streams alone. The recognition
// engine check is instant and the transcription input is only drained, so the figure is
// recording control's own start: preferences, device choice, saver, pipeline, streams.
#include <chrono>
#include <vector>

#include "app/commands/recording_start_commands.h"
#include "dispatch/app_handle.h"
#include "app/run.h"
#include "bench_line.h"
#include "capture_reference.h"
#include "common/log.h"
#include "shared/recording_flags.h"
#include "recording/start_callbacks.h"
#include "recording/start_flows.h"
#include "runtime/store_registry.h"
#include "support/event_capture.h"
#include "support/pulse_fixture.h"

namespace {

using namespace ql;
using bench::Clock;
using bench::median;
using bench::ms_since;
constexpr int ROUNDS = 15;

// The parts of the full stop that a start put up; the follower above all, which would
// otherwise sleep on and hold the exit.
void stop_recording(runtime::EventBus& bus) {
    recording::stop_default_device_follower();
    std::unique_ptr<recording::RecordingManager> manager;
    {
        std::lock_guard lock(recording::RECORDING_MANAGER.lock);
        manager = std::move(recording::RECORDING_MANAGER.manager);
    }
    if (manager) manager->stop_streams_with_flush();
    std::lock_guard lock(recording::TRANSCRIPT_LISTENER.lock);
    if (recording::TRANSCRIPT_LISTENER.id) bus.unlisten(*recording::TRANSCRIPT_LISTENER.id);
    recording::TRANSCRIPT_LISTENER.id.reset();
    shared::IS_RECORDING = false;
}

}  // namespace

int main() {
    log::set_max_level(log::LevelFilter::Error);
    auto daemon = test::PulseDaemon::start();
    if (!daemon) return 1;

    runtime::EventBus bus;
    dispatch::AppHandle app(bus);
    app.state().manage(std::make_shared<runtime::StoreRegistry>(daemon->dir() / "data"));
    // As in the program, the notification manager lives in a managed slot: the first start
    // builds it (a warm-up round), later ones reuse it instead of creating notifications.json
    // again every time.
    app.state().manage(std::make_shared<dispatch::NotificationSlot>());
    auto events = std::make_shared<test::EventCapture>();
    bus.add_sink("main", events);

    std::vector<runtime::Receiver<audio::AudioChunk>> inputs;
    auto services = recording::default_start_services();
    services.select_transcription_engine = [](dispatch::AppHandle&) -> Result<void> { return {}; };
    services.read_transcript_choice = [](dispatch::AppHandle&) { return std::optional<recording::TranscriptChoice>(); };
    services.spawn_transcription = [&inputs](dispatch::AppHandle&, runtime::Receiver<audio::AudioChunk> rx) {
        inputs.push_back(std::move(rx));
    };
    services.start_level_monitoring = nullptr;

    const bench::CaptureDevices devices;

    std::vector<double> starts, references;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto reference = bench::open_streams_ms(devices);
        if (!reference) return 1;
        references.push_back(*reference);
        events->clear();
        const auto t = Clock::now();
        if (auto r = app::start_recording(std::nullopt, std::nullopt, std::nullopt, app, services); !r) {
            std::fprintf(stderr, "start failed: %s\n", r.error().message.c_str());
            return 1;
        }
        if (!events->wait_for("recording-started", std::chrono::seconds(5))) return 1;
        starts.push_back(ms_since(t));
        stop_recording(bus);
        inputs.clear();
    }
    // The first round also loads the voice-activity model, builds the notification manager and
    // warms the daemon.
    starts.erase(starts.begin());
    references.erase(references.begin());
    bench::print_bench("recording.start_ms", median(starts), "ms", median(references), "ratio<=2");
    return 0;
}
