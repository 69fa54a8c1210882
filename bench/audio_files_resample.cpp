// 16 kHz preparation of one hour of 48 kHz mono: the chunked path on a pool of two workers,
// against one pass of the same sinc resampler over the whole buffer, in the same run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio_files/resample_parallel.h"
#include "audio_processing/resampler.h"
#include "bench_line.h"
#include "runtime/thread_pool.h"

using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main() {
    constexpr std::uint32_t RATE = 48000;
    std::vector<float> hour(static_cast<std::size_t>(RATE) * 3600);
    for (std::size_t i = 0; i < hour.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        hour[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t));
    }
    ql::runtime::ThreadPool two({.name = "bench-resample", .min_threads = 2, .max_threads = 2});

    double chunked = 1e9, one_pass = 1e9;
    for (int round = 0; round < 2; ++round) {
        ql::audio_files::DecodedAudio audio{.samples = hour, .sample_rate = RATE, .channels = 1};
        auto t0 = Clock::now();
        auto out = ql::audio_files::resample_parallel(std::move(audio), {.pool = &two});
        chunked = std::min(chunked, seconds_since(t0));
        if (!out) return 1;
        t0 = Clock::now();
        auto whole = ql::audio_processing::resample_sinc(hour, RATE, 16000);
        one_pass = std::min(one_pass, seconds_since(t0));
        if (!whole) return 1;
    }
    ql::bench::print_bench("audio_files.resample_parallel_1h_48k", chunked, "s", one_pass, "ratio<=0.6");
    return 0;
}
