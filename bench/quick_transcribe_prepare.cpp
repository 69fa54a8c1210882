// Preparing a 30 s 44.1 kHz stereo AAC file for recognition the way quick transcription does
// (decode, then 16 kHz mono on the blocking pool), against the ffmpeg executable converting the
// same file to 16 kHz mono float into its null muxer, in the same run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_line.h"
#include "platform/process/child_process.h"
#include "retranscription/quick_transcribe.h"
#include "runtime/tasks.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Reports two kinds of failure: the child's own error output if it ran and failed, or the
// launcher's message if there is no result.
bool run(const std::string& program, std::vector<std::string> args) {
    auto r = ql::platform::process::run_child({program, std::move(args)});
    if (!r || !r->success()) {
        std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r ? r->err.c_str() : r.error().message.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main() {
    // The clock's tick count gives each run its own directory name, so no earlier files need
    // clearing.
    const fs::path dir = fs::temp_directory_path() / ("ql-bench-quick-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const fs::path speech = dir / "speech.wav", m4a = dir / "speech_30s.m4a";
    // The && runs ffmpeg only once the speech file exists. Placed before -i, -stream_loop -1
    // repeats that short input without end, and -t 30 cuts the result to length.
    const bool made =
        run("/usr/bin/espeak-ng", {"-w", speech.string(), "The quarterly review starts now. Please share your numbers."}) &&
        run("/usr/bin/ffmpeg", {"-v", "error", "-stream_loop", "-1", "-i", speech.string(), "-t", "30", "-ar", "44100",
                                "-ac", "2", "-c:a", "aac", "-y", m4a.string()});
    if (!made) return 1;

    double ours = 1e9, ffmpeg = 1e9;
    for (int round = 0; round < 3; ++round) {
        // One clock spans both stages, decoding and conversion. The decoded audio is moved into
        // the second stage, so each round decodes the file afresh.
        auto t0 = Clock::now();
        auto decoded = ql::retranscription::decode_on_blocking_pool(m4a);
        if (!decoded) return 1;
        auto prepared = ql::retranscription::prepare_on_blocking_pool(std::move(*decoded));
        // A full result is 16000 * 30 = 480,000 samples; 464,000 are accepted, which leaves one
        // second of slack but stops a truncated result from passing as a fast one.
        if (!prepared || prepared->size() < 16000 * 29) return 1;
        ours = std::min(ours, seconds_since(t0));

        t0 = Clock::now();
        // Same output form as the measured path, mono 16 kHz float, while the null muxer keeps
        // file writing out of the time.
        if (!run("/usr/bin/ffmpeg", {"-v", "error", "-i", m4a.string(), "-ac", "1", "-ar", "16000", "-c:a",
                                     "pcm_f32le", "-f", "null", "-"}))
            return 1;
        ffmpeg = std::min(ffmpeg, seconds_since(t0));
    }
    ql::bench::print_bench("quick_transcribe.prepare_30s", ours, "s", ffmpeg, "ratio<=1.2");
    fs::remove_all(dir);
    // Comes after the last use of the blocking pool, which both timed stages run on.
    ql::runtime::shutdown();
    return 0;
}
