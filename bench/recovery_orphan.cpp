// Start-up recovery of one left-behind recording with 120 real 30 s checkpoints (one hour):
// scan, join, history row and metadata, against the bare ffmpeg join of the same files.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dispatch/app_handle.h"
#include "bench_line.h"
#include "database/manager.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "persistence/incremental_audio_saver.h"
#include "platform/process/child_process.h"
#include "recovery/orphan_recordings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace proc = ql::platform::process;

namespace {

// At this rate a 30 s mono checkpoint is 48000 * 30 = 1,440,000 samples.
constexpr std::uint32_t RATE = 48000;
constexpr int CHECKPOINTS = 120;
constexpr int RUNS = 3;
const fs::path FFMPEG = "/usr/bin/ffmpeg";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A meeting folder left recording, its checkpoints copies of one real 30 s checkpoint.
void make_orphan(const fs::path& folder, const fs::path& checkpoint) {
    // Creating the nested folder also creates the meeting folder itself. `copy_file` throws when
    // its target already exists, so every call needs a folder that has not been filled before.
    fs::create_directories(folder / ".checkpoints");
    for (std::uint32_t i = 0; i < CHECKPOINTS; ++i)
        fs::copy_file(checkpoint, folder / ".checkpoints" / ql::persistence::checkpoint_file_name(i));
    // The unnamed stream is destroyed at the end of the statement, so the file is closed and
    // complete before anything reads it.
    std::ofstream(folder / "metadata.json")
        << R"({"status":"recording","meeting_name":"Bench","duration_seconds":null,"version":"1.0"})";
    std::ofstream(folder / "transcripts.json") << R"({"segments":[],"total_segments":0,"version":"1.0"})";
}

}  // namespace

int main() {
    // The name is fixed, so whatever an earlier run left by returning early is removed before the
    // folder is filled again.
    const fs::path dir = fs::temp_directory_path() / "ql-recovery-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);

    std::vector<float> samples(RATE * 30);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / RATE));
    // The encoder and the recovery both get the binary that the bare join starts, so the two
    // timings differ only in the work around it.
    auto real = [] { return std::optional<fs::path>(FFMPEG); };
    const fs::path checkpoint = dir / "checkpoint.mp4";
    if (!ql::persistence::encode_audio(samples, RATE, 1, checkpoint, {.ffmpeg = real})) return 1;

    auto env = ql::database::default_database_env();
    env.resolve_app_data_dir = [dir]() -> ql::Result<fs::path> { return dir / "data"; };
    auto db = ql::database::DatabaseManager::open(env);
    if (!db) return 1;
    auto state = std::make_shared<ql::database::AppState>(ql::database::AppState{std::move(*db)});
    ql::runtime::EventBus bus;
    ql::dispatch::AppHandle app(bus);
    app.state().manage(state);

    // Both start far above any real time because each round keeps the smaller value; the fastest
    // of the rounds is what gets printed.
    double join = 1e9, recovery = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        // The join alone: the same concat list and stream copy.
        const fs::path plain = dir / ("plain" + std::to_string(run));
        // The copying stays outside the timed part, and each side gets its own set of 120 files.
        make_orphan(plain, checkpoint);
        std::string list;
        for (std::uint32_t i = 0; i < CHECKPOINTS; ++i)
            list += *ql::persistence::concat_list_line(
                fs::canonical(plain / ".checkpoints" / ql::persistence::checkpoint_file_name(i)));
        std::ofstream(plain / ".checkpoints/concat_list.txt") << list;
        auto t0 = Clock::now();
        // `-safe 0` is needed because the list holds absolute paths, which the concat demuxer
        // otherwise refuses.
        auto r = proc::run_child({FFMPEG,
                                  {"-f", "concat", "-safe", "0", "-i", (plain / ".checkpoints/concat_list.txt").string(),
                                   "-c", "copy", "-y", (plain / "audio.mp4").string()}});
        join = std::min(join, seconds_since(t0));
        if (!r || !r->success()) return 1;

        // The whole start-up recovery of one orphan.
        const fs::path recordings = dir / ("recordings" + std::to_string(run));
        // The recordings folder is new in each round and holds this one meeting, which is why
        // exactly one result is expected below.
        make_orphan(recordings / "Rec_bench", checkpoint);
        t0 = Clock::now();
        const auto recovered = ql::recovery::recover_orphan_recordings(
            app, {.recordings_folder = recordings, .ffmpeg = real});
        recovery = std::min(recovery, seconds_since(t0));
        if (recovered.size() != 1 || !recovered[0].audio_joined) return 1;
    }
    ql::bench::print_bench("recovery.orphan_120", recovery, "s", join, "<=3s,ratio<=1.2");
    // The database lives under `dir`, so it is cleaned up before the folder is deleted.
    state->db.cleanup();
    fs::remove_all(dir);
    return 0;
}
