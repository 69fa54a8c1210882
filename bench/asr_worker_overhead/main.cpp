// asr.worker_overhead: what the chunk path costs per second of audio apart from recognition
// itself: splitting and resampling 48 kHz chunks, queueing, the worker's bookkeeping and
// events, with the fake runtime answering at once. Reference: resample_audio alone over
// the same chunks. The goal keeps the path within 1.5 times the unavoidable resampling.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dispatch/app_handle.h"
#include "audio_processing/resampler.h"
#include "bench_line.h"
#include "common/log.h"
#include "fake_sherpa_control.h"
#include "runtime/events.h"
#include "transcription/sherpa_onnx_engine.h"
#include "transcription/sherpa_onnx_provider.h"
#include "transcription/transcription_worker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ql;

// 600 / 10 gives 60 chunks. Keep SECONDS a multiple of CHUNK_SECONDS: the integer division would
// drop a remainder, while the result is still divided by the full SECONDS.
constexpr int SECONDS = 600;
constexpr int CHUNK_SECONDS = 10;
constexpr std::uint32_t RATE = 48000;

std::vector<audio::AudioChunk> make_chunks() {
    std::vector<audio::AudioChunk> chunks;
    for (int c = 0; c < SECONDS / CHUNK_SECONDS; ++c) {
        std::vector<float> data(static_cast<std::size_t>(CHUNK_SECONDS) * RATE);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i + c)));
        // The start time and the number both come from c, so chunk 7 carries 70.0 and 7, and the
        // chunks line up without gaps.
        chunks.push_back({std::move(data), static_cast<double>(c * CHUNK_SECONDS), static_cast<std::uint64_t>(c), RATE});
    }
    return chunks;
}

// Bus, channel and context are new on each call; only the engine is shared between rounds. The
// time runs from just before the thread starts until it has ended, so work still queued after the
// last send is counted too.
double worker_path(const std::vector<audio::AudioChunk>& chunks, std::shared_ptr<transcription::SherpaOnnxEngine> engine) {
    runtime::EventBus bus;
    dispatch::AppHandle app(bus);
    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    transcription::WorkerContext ctx;
    ctx.app = &app;
    ctx.provider = std::make_shared<transcription::SherpaOnnxProvider>(std::move(engine));
    ctx.work = std::move(rx);
    // Copied out before ctx moves into the thread's lambda, because the sending loop below still
    // needs the counter.
    auto queued = ctx.chunks_queued;
    const auto start = Clock::now();
    std::thread worker([ctx = std::move(ctx)]() mutable { transcription::transcription_worker(std::move(ctx)); });
    for (const auto& chunk : chunks)
        for (auto& piece : transcription::split_long_chunk(chunk)) {
            // Counted before the send, so a piece the worker receives is already in the count.
            queued->fetch_add(1);
            (void)tx.send(std::move(piece));
        }
    { auto closing = std::move(tx); }
    // The sender is destroyed just above, which ends the channel and lets the worker finish. The
    // join also keeps bus and app alive for as long as the worker may use them.
    worker.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double resample_only(const std::vector<audio::AudioChunk>& chunks) {
    const auto start = Clock::now();
    // The summed sizes are tested after the clock stops, so the resampled output counts as used.
    std::size_t total = 0;
    for (const auto& chunk : chunks) total += audio_processing::resample_audio(chunk.data, RATE, 16000)->size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (total == 0) std::puts("no samples");
    return seconds;
}

}  // namespace

int main() {
    log::set_max_level(log::LevelFilter::Off);
    // The fake runtime is chosen and given its reply before the engine is created below.
    fake_sherpa::use_fake_runtime();
    fake_sherpa::reset();
    fake_sherpa::configure({{"offline_default", R"({"text":"bench line"})"}});
    const auto dir = std::filesystem::temp_directory_path() / "ql-bench-asr-model";
    std::filesystem::create_directories(dir);
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the engine is created from the folder.
    for (const char* f : {"model.onnx", "tokens.txt"}) std::ofstream(dir / f) << "x";
    auto engine = transcription::create_sense_voice_recognizer(dir, "sense-voice", std::string("auto"));
    if (!engine) {
        std::fprintf(stderr, "engine: %s\n", engine.error().message.c_str());
        return 1;
    }
    const auto chunks = make_chunks();
    double best_worker = 1e9, best_ref = 1e9;
    // Each round measures both sides in turn and the least of three counts, so a passing load on
    // the machine weighs little on the ratio.
    for (int round = 0; round < 3; ++round) {
        best_ref = std::min(best_ref, resample_only(chunks));
        best_worker = std::min(best_worker, worker_path(chunks, *engine));
    }
    std::filesystem::remove_all(dir);
    // Seconds for the whole run become microseconds per second of audio: 0.06 s / 600 * 1e6 = 100.
    const double per_second = best_worker / SECONDS * 1e6;
    const double ref_per_second = best_ref / SECONDS * 1e6;
    bench::print_bench("asr.worker_overhead", per_second, "us_per_audio_s", ref_per_second, "ratio<=1.5");
    return 0;
}
