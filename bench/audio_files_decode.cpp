// Audio file decoding: one hour of 48 kHz mono AAC decoded to float samples, against the
// ffmpeg executable decoding the same file to nothing ("-f null"), in the same run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_files/audio_decoder.h"
#include "bench_line.h"
#include "platform/process/child_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace proc = ql::platform::process;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool run_ffmpeg(std::vector<std::string> args) {
    auto r = proc::run_child({"/usr/bin/ffmpeg", std::move(args)});
    return r && r->success();
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "ql-decode-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "hour.m4a";
    if (!run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3600", "-ac",
                     "1", "-c:a", "aac", "-b:a", "128k", "-y", file.string()})) {
        std::fprintf(stderr, "cannot make the input\n");
        return 1;
    }

    double ours = 1e9, ref = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        auto decoded = ql::audio_files::decode_audio_file(file.string());
        ours = std::min(ours, seconds_since(t0));
        if (!decoded || decoded->samples.size() < 48000u * 3599u) {
            std::fprintf(stderr, "decode failed\n");
            return 1;
        }
        t0 = Clock::now();
        if (!run_ffmpeg({"-v", "error", "-i", file.string(), "-f", "null", "-"})) return 1;
        ref = std::min(ref, seconds_since(t0));
    }
    ql::bench::print_bench("audio_files.decode_1h_aac", ours, "s", ref, "ratio<=1.1");
    fs::remove_all(dir);
    return 0;
}
