// The retranscription's preparation of one hour of speech: decoding a 48 kHz AAC file, the
// mono step and the speech detection (which resamples to 16 kHz itself), pinned to two CPUs.
// The reference is decoding alone, in the same run.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_files/audio_decoder.h"
#include "bench_line.h"
#include "platform/process/child_process.h"
#include "shared/sample_preparation.h"
#include "vad/offline_vad.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace proc = ql::platform::process;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A child that gave no result and one that ended without success both come back as false, so main
// can chain the two programs with || and stop at the first failure.
bool run(const std::string& program, std::vector<std::string> args) {
    auto r = proc::run_child({program, std::move(args)});
    return r && r->success();
}

}  // namespace

int main() {
    cpu_set_t two;
    // The set starts out uninitialised, so it must be cleared before the two CPUs are added.
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    // Pid 0 means the calling thread, and threads created later inherit its mask, so this has to
    // come before any work is started. A failure only warns, and the figures then come from an
    // unpinned run.
    if (sched_setaffinity(0, sizeof two, &two) != 0) std::fprintf(stderr, "could not pin to two CPUs\n");

    const fs::path dir = fs::temp_directory_path() / "ql-retranscription-bench";
    // The early returns below leave the folder behind, so a run clears what an earlier one left.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A spoken passage with pauses, repeated to one hour.
    const fs::path passage = dir / "passage.wav", file = dir / "hour.m4a";
    // With -m the breaks in the markup become real pauses. ffmpeg repeats the passage without end
    // and -t cuts it at 3600 s. It runs only once the passage has been written.
    if (!run("/usr/bin/espeak-ng",
             {"-m", "-w", passage.string(),
              "<speak>Good morning everyone, let us start with the quarterly numbers.<break time=\"1500ms\"/>"
              "Sales grew in every region except the north.<break time=\"3s\"/>"
              "We will look at the details after the break.<break time=\"2s\"/></speak>"}) ||
        !run("/usr/bin/ffmpeg", {"-v", "error", "-stream_loop", "-1", "-i", passage.string(), "-t", "3600", "-ar",
                                 "48000", "-ac", "1", "-c:a", "aac", "-b:a", "96k", "-y", file.string()})) {
        std::fprintf(stderr, "cannot make the input\n");
        return 1;
    }

    auto t0 = Clock::now();
    auto decoded = ql::audio_files::decode_audio_file(file.string());
    const double decode_only = seconds_since(t0);
    if (!decoded) {
        std::fprintf(stderr, "decode failed: %s\n", decoded.error().message.c_str());
        return 1;
    }
    // Drops the first decode's samples before the second starts: 3600 s at 48,000 per second is
    // 172.8 million, and two such sets would otherwise be held at once.
    decoded = ql::Result<ql::audio_files::DecodedAudio>(ql::audio_files::DecodedAudio{});

    t0 = Clock::now();
    auto again = ql::audio_files::decode_audio_file(file.string());
    if (!again) return 1;
    const auto rate = again->sample_rate;
    auto mono = ql::shared::prepare_samples_for_recognition(std::move(again->samples), again->channels);
    auto segments = ql::vad::run_vad_with_cancel(mono, rate, 800, std::pair{0.35f, 0.25f}, {});
    const double total = seconds_since(t0);
    // The passage holds speech, so an empty list counts as a failed detection and no time is
    // reported.
    if (!segments || segments->empty()) {
        std::fprintf(stderr, "detection failed\n");
        return 1;
    }
    // The total contains its own decode, so with 12 s against 9 s the mono step and the detection
    // took about 3 s.
    ql::bench::print_bench("retranscription.preprocess_1h", total, "s", decode_only, "<30");
    std::fprintf(stderr, "%zu speech segments\n", segments->size());
    fs::remove_all(dir);
    return 0;
}
