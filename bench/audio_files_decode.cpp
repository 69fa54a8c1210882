// Audio file decoding: one hour of 48 kHz mono AAC decoded to float samples, against the
// ffmpeg executable decoding the same file to nothing ("-f null"), in the same run. Timed in
// processor time (ours: the process clock around the decode; ffmpeg's: its user and system
// time from the ended child), since on a shared machine the wall clock of either side mostly
// measures the wait for a core; the wall-clock figures go to stderr.
//
// Where our time goes is printed to stderr after the rounds: the decode alone (frames counted,
// samples dropped) and filling a fresh buffer the size of the output. On a virtual machine the
// latter is mostly the host backing never-touched memory, a cost ffmpeg never pays since it
// keeps no samples. It runs last, so that no round finds its pages already backed.
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_files/audio_decoder.h"
#include "bench_line.h"
#include "platform/process/memory_advice.h"
#include "platform/process/child_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace proc = ql::platform::process;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double process_cpu_seconds() {
    std::timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// User and system time of the children that have ended so far.
double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto sec = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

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

    double ours = 1e9, ref = 1e9, ours_wall = 1e9, ref_wall = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        double c0 = process_cpu_seconds();
        {
            auto decoded = ql::audio_files::decode_audio_file(file.string());
            if (!decoded || decoded->samples.size() < 48000u * 3599u) {
                std::fprintf(stderr, "decode failed\n");
                return 1;
            }
            ours = std::min(ours, process_cpu_seconds() - c0);
            ours_wall = std::min(ours_wall, seconds_since(t0));
        }
        t0 = Clock::now();
        c0 = children_cpu_seconds();
        if (!run_ffmpeg({"-v", "error", "-i", file.string(), "-f", "null", "-"})) return 1;
        ref = std::min(ref, children_cpu_seconds() - c0);
        ref_wall = std::min(ref_wall, seconds_since(t0));
    }
    std::fprintf(stderr, "wall clock: ours %.2f s, ffmpeg %.2f s (ratio %.3f)\n", ours_wall, ref_wall,
                 ours_wall / ref_wall);

    std::size_t kept = 0;
    double c0 = process_cpu_seconds();
    {
        auto counted = ql::audio_files::decode_audio_file(file.string(), {.count_only = true});
        if (!counted) return 1;
        kept = std::size_t(counted->duration_seconds * counted->sample_rate) * counted->channels;
    }
    const double decode_only = process_cpu_seconds() - c0;
    c0 = process_cpu_seconds();
    {
        std::vector<float> fresh;
        fresh.reserve(kept);
        ql::platform::prefer_huge_pages(fresh.data(), kept * sizeof(float));
        fresh.resize(kept);
    }
    const double fresh_fill = process_cpu_seconds() - c0;
    std::fprintf(stderr, "processor time: decode without keeping samples %.2f s, filling a fresh %zu MB buffer %.2f s\n",
                 decode_only, kept * sizeof(float) >> 20, fresh_fill);
    ql::bench::print_bench("audio_files.decode_1h_aac", ours, "s", ref, "ratio<=1.1");
    fs::remove_all(dir);
    return 0;
}
