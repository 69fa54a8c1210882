// recording.rebuild_ms: from the follower's confirming check to the capture streams running
// again on the new default microphone, on a private PulseAudio daemon whose default source
// alternates between two microphones. The reference is opening the same two capture streams
// alone. The pause between stopping and reopening is set to zero, so the figure is the
// rebuild's own cost: default-device queries, stopping, reopening, state and metadata updates.
#include <chrono>
#include <vector>

#include "bench_line.h"
#include "capture_reference.h"
#include "common/log.h"
#include "recording/recording_manager.h"
#include "recording/stream_rebuild.h"
#include "support/pulse_fixture.h"

namespace {

using namespace ql;
using bench::Clock;
using bench::median;
using bench::ms_since;
constexpr int ROUNDS = 15;

}  // namespace

int main() {
    log::set_max_level(log::LevelFilter::Error);
    auto daemon = test::PulseDaemon::start();
    if (!daemon) return 1;
    if (daemon->pactl({"load-module", "module-remap-source", "source_name=Mic_B", "master=micfeed.monitor",
                       "source_properties=device.description=Mic_B"}) != 0)
        return 1;

    const bench::CaptureDevices devices;

    recording::ManagerOptions options;
    options.rebuild_pause = std::chrono::milliseconds(0);
    auto manager = std::make_unique<recording::RecordingManager>(options);
    manager->recording_saver().set_meeting_name("Bench");
    auto input = manager->start({.microphone = devices.microphone,
                                 .system = devices.speaker,
                                 .recordings_folder = daemon->dir() / "recordings",
                                 .auto_save = false,
                                 .follow_mic = true,
                                 .follow_system = true});
    if (!input) {
        std::fprintf(stderr, "start failed: %s\n", input.error().message.c_str());
        return 1;
    }
    {
        std::lock_guard lock(recording::RECORDING_MANAGER.lock);
        recording::RECORDING_MANAGER.manager = std::move(manager);
    }

    std::vector<double> rebuilds, references;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto reference = bench::open_streams_ms(devices);
        if (!reference) return 1;
        references.push_back(*reference);
        if (daemon->pactl({"set-default-source", round % 2 == 0 ? "Mic_B" : "Microphone_Test"}) != 0) return 1;
        const auto t = Clock::now();
        if (auto r = recording::rebuild_streams_in_blocking_job(); !r) {
            std::fprintf(stderr, "rebuild failed: %s\n", r.error().message.c_str());
            return 1;
        }
        rebuilds.push_back(ms_since(t));
    }
    std::unique_ptr<recording::RecordingManager> done;
    {
        std::lock_guard lock(recording::RECORDING_MANAGER.lock);
        done = std::move(recording::RECORDING_MANAGER.manager);
    }
    done->stop_streams_with_flush();
    rebuilds.erase(rebuilds.begin());
    references.erase(references.begin());
    bench::print_bench("recording.rebuild_ms", median(rebuilds), "ms", median(references), "ratio<=1.5");
    return 0;
}
