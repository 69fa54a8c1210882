// Recording persistence: the cost of encoding one 30 s checkpoint through the pipe, against
// ffmpeg encoding the same samples from a file; and the stop join of 120 checkpoints (one
// hour), against one stream copy of a file of the same length.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_line.h"
#include "platform/process/child_process.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "persistence/incremental_audio_saver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace proc = ql::platform::process;

namespace {

constexpr std::uint32_t RATE = 48000;
const fs::path FFMPEG = "/usr/bin/ffmpeg";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// True only if the child could be run and also ended successfully; the first test guards the
// access to the result.
bool run_ffmpeg(std::vector<std::string> args) {
    auto r = proc::run_child({FFMPEG, std::move(args)});
    return r && r->success();
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "ql-persist-bench";
    // The directory name is fixed and a run that returns early leaves its files behind, so each
    // run starts by clearing it.
    fs::remove_all(dir);
    fs::create_directories(dir / "meeting/.checkpoints");

    // Mono, so 48000 * 30 = 1,440,000 samples, or 5,760,000 bytes once written as 32-bit floats.
    std::vector<float> samples(RATE * 30);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / RATE));
    auto real = [] { return std::optional<fs::path>(FFMPEG); };

    // Checkpoint encoding, best of three each.
    {
        const fs::path raw = dir / "samples.f32";
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before ffmpeg opens it.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
        // Larger than any real timing, so the first round replaces both. Each minimum is kept
        // separately and may come from a different round.
        double piped = 1e9, from_file = 1e9;
        for (int round = 0; round < 3; ++round) {
            auto t0 = Clock::now();
            if (!ql::persistence::encode_audio(samples, RATE, 1, dir / "piped.mp4", {.ffmpeg = real})) return 1;
            piped = std::min(piped, seconds_since(t0));
            // The command below has no -y, and ffmpeg does not overwrite an existing file unasked.
            // Removing the previous round's output happens before the clock restarts, so it is not
            // timed.
            fs::remove(dir / "file.mp4");
            t0 = Clock::now();
            // Raw samples carry no header, so format, rate and channel count have to be given
            // ahead of -i.
            if (!run_ffmpeg({"-f", "f32le", "-ar", "48000", "-ac", "1", "-i", raw.string(), "-c:a", "aac", "-b:a",
                             "192k", "-profile:a", "aac_low", "-movflags", "+faststart", "-f", "mp4",
                             (dir / "file.mp4").string()}))
                return 1;
            from_file = std::min(from_file, seconds_since(t0));
            fs::remove(dir / "piped.mp4");
        }
        ql::bench::print_bench("persist.checkpoint_encode_rtf", piped / 30.0, "rtf", from_file / 30.0, "ratio<=1.1");
    }

    // 120 checkpoints: each a copy of one real 30 s checkpoint, written through the saver.
    {
        if (!ql::persistence::encode_audio(samples, RATE, 1, dir / "template.mp4", {.ffmpeg = real})) return 1;
        const fs::path copier = dir / "copy-ffmpeg";
        std::ofstream(copier) << "#!/bin/sh\nfor last; do :; done\ncat > /dev/null\ncp '" << (dir / "template.mp4").string()
                              << "' \"$last\"\n";
        fs::permissions(copier, fs::perms(0755));
        bool joining = false;
        // The lambda captures joining by reference, so each call answers with the script or the
        // real ffmpeg according to the flag at that moment.
        auto saver = ql::persistence::IncrementalAudioSaver::create(
            dir / "meeting", RATE, [&] { return std::optional<fs::path>(joining ? FFMPEG : copier); });
        if (!saver) return 1;
        // Silence is enough because the script discards what it is fed. 120 blocks of 30 s make
        // 3600 s.
        const std::vector<float> block(RATE * 30, 0.0f);
        for (int i = 0; i < 120; ++i)
            if (!saver->add_chunk(block)) return 1;
        // Must be set before finalize; otherwise a lookup during the join would still get the
        // copying script, which joins nothing.
        joining = true;
        const auto t0 = Clock::now();
        auto joined = saver->finalize();
        const double join_s = seconds_since(t0);
        if (!joined) {
            std::fprintf(stderr, "join failed: %s\n", joined.error().message.c_str());
            return 1;
        }
        const auto t1 = Clock::now();
        // Stream copy of the joined file itself, so both timings concern the same length and no
        // encoding enters the reference.
        if (!run_ffmpeg({"-i", joined->string(), "-c", "copy", "-y", (dir / "copy.mp4").string()})) return 1;
        const double copy_s = seconds_since(t1);
        ql::bench::print_bench("persist.join_120", join_s, "s", copy_s, "<=3");
    }
    fs::remove_all(dir);
    return 0;
}
