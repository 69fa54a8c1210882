// Tokens per second of the local engine's greedy decoding: 64 decoder steps on a toy of
// the real geometry (6 layers x 8 heads x 64 cache values, a 512 x 8,000 output
// projection), through the engine's own step with its checks and its cache entries; the
// reference, measured in the same run, feeds the runtime's outputs straight back as the
// next step's inputs with no checks at all. Both are timed in processor time (the process's
// clock, the runtime's own threads included), since the wall clock of a shared machine
// swings more than the gap being measured; the wall-clock figures go to stderr.
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_line.h"
#include "onnx/ort_environment.h"
#include "translation/opus_mt_engine.h"

namespace {

using ql::translation::Cache;
using ql::translation::EncoderOutput;
using ql::translation::OpusMtEngine;

constexpr int STEPS = 64;
constexpr int ROUNDS = 15;
constexpr std::int64_t START_TOKEN = 1;
constexpr std::int64_t SOURCE_TOKENS = 16;

struct Times {
    double cpu = 0, wall = 0;
};

struct Stopwatch {
    std::timespec cpu0{};
    std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();
    Stopwatch() { clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0); }
    Times elapsed() const {
        std::timespec cpu1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        return {double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count()};
    }
};

std::int64_t arg_max(const float* row, std::size_t n) {
    return static_cast<std::int64_t>(std::max_element(row, row + n) - row);
}

EncoderOutput encode(Ort::Session& encoder) {
    std::vector<std::int64_t> ids(SOURCE_TOKENS), mask(SOURCE_TOKENS, 1);
    for (std::int64_t i = 0; i < SOURCE_TOKENS; ++i) ids[static_cast<std::size_t>(i)] = 100 + i;
    const std::int64_t shape[] = {1, SOURCE_TOKENS};
    auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value inputs[] = {Ort::Value::CreateTensor<std::int64_t>(mem, ids.data(), ids.size(), shape, 2),
                           Ort::Value::CreateTensor<std::int64_t>(mem, mask.data(), mask.size(), shape, 2)};
    const char* in[] = {"input_ids", "attention_mask"};
    const char* out[] = {"last_hidden_state"};
    auto outputs = encoder.Run(Ort::RunOptions{nullptr}, in, inputs, 2, out, 1);
    auto info = outputs[0].GetTensorTypeAndShapeInfo();
    const float* data = outputs[0].GetTensorData<float>();
    return {info.GetShape(), std::vector<float>(data, data + info.GetElementCount()), mask,
            static_cast<std::size_t>(SOURCE_TOKENS)};
}

// The engine's own steps, as greedy decoding runs them.
Times engine_seconds(Ort::Session& decoder, const EncoderOutput& enc) {
    const Stopwatch watch;
    const auto outputs = OpusMtEngine::output_names_of(decoder);  // once per decoding, as greedy_decode does
    Cache dec_cache = ql::translation::empty_cache(), enc_cache = ql::translation::empty_cache();
    std::int64_t token = START_TOKEN;
    for (int step = 0; step < STEPS; ++step) {
        auto r = OpusMtEngine::decoder_step(decoder, outputs, enc, token, dec_cache, enc_cache, step == 0, false);
        if (!r) {
            std::fprintf(stderr, "decoder step failed: %s\n", r.error().message.c_str());
            std::exit(1);
        }
        dec_cache = std::move(r->decoder_cache);
        if (r->encoder_cache) enc_cache = std::move(*r->encoder_cache);
        token = arg_max(r->logits.data(), r->logits.size());
    }
    return watch.elapsed();
}

// Plain runtime calls: each step's "present" outputs become the next step's inputs.
Times raw_seconds(Ort::Session& decoder, const EncoderOutput& enc) {
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> out_names;
    for (std::size_t i = 0; i < decoder.GetOutputCount(); ++i)
        out_names.emplace_back(decoder.GetOutputNameAllocated(i, allocator).get());
    std::vector<std::string> in_names{"input_ids", "encoder_hidden_states", "use_cache_branch"};
    std::vector<std::size_t> feed_from;  // for each cache input, the output index that feeds it
    for (int layer = 0; layer < ql::translation::DECODER_LAYERS; ++layer)
        for (const char* part : {"decoder", "encoder"})
            for (const char* kind : {"key", "value"}) {
                in_names.push_back(fmt::format("past_key_values.{}.{}.{}", layer, part, kind));
                const auto present = fmt::format("present.{}.{}.{}", layer, part, kind);
                feed_from.push_back(static_cast<std::size_t>(std::find(out_names.begin(), out_names.end(), present) -
                                                             out_names.begin()));
            }
    std::vector<const char*> in_ptrs, out_ptrs;
    for (const auto& s : in_names) in_ptrs.push_back(s.c_str());
    for (const auto& s : out_names) out_ptrs.push_back(s.c_str());
    auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

    const Stopwatch watch;
    std::vector<Ort::Value> caches;
    const std::int64_t empty_shape[] = {1, 8, 0, 64};
    for (std::size_t i = 0; i < feed_from.size(); ++i)
        caches.push_back(Ort::Value::CreateTensor<float>(allocator, empty_shape, 4));
    std::vector<float> hidden = enc.hidden_values;
    std::int64_t token = START_TOKEN;
    const std::int64_t token_shape[] = {1, 1}, flag_shape[] = {1};
    for (int step = 0; step < STEPS; ++step) {
        bool use_cache = step > 0;
        std::vector<Ort::Value> inputs;
        inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(mem, &token, 1, token_shape, 2));
        inputs.push_back(Ort::Value::CreateTensor<float>(mem, hidden.data(), hidden.size(), enc.hidden_shape.data(),
                                                         enc.hidden_shape.size()));
        inputs.push_back(Ort::Value::CreateTensor<bool>(mem, &use_cache, 1, flag_shape, 1));
        for (auto& c : caches) inputs.push_back(std::move(c));
        auto outputs = decoder.Run(Ort::RunOptions{nullptr}, in_ptrs.data(), inputs.data(), inputs.size(),
                                   out_ptrs.data(), out_ptrs.size());
        const auto info = outputs[0].GetTensorTypeAndShapeInfo();
        token = arg_max(outputs[0].GetTensorData<float>(), info.GetElementCount());
        caches.clear();
        for (std::size_t i = 0; i < feed_from.size(); ++i) {
            const bool encoder_part = (i / 2) % 2 == 1;
            // After the first step the encoder entries come back unchanged: keep the first ones.
            caches.push_back(encoder_part && step > 0 ? std::move(inputs[3 + i]) : std::move(outputs[feed_from[i]]));
        }
    }
    return watch.elapsed();
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("ql-bench-opus-{}", std::chrono::steady_clock::now().time_since_epoch().count());
    std::filesystem::create_directories(dir);
    const std::string command = fmt::format(
        "/usr/bin/python3 '{}' '{}' '{{\"bench\": true, \"generation_config\": null}}'", QL_TOY_OPUS_SCRIPT, dir.string());
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not write the toy model\n");
        return 1;
    }
    auto env = ql::onnx::OrtEnvironment::instance();
    if (!env) return 1;
    auto encoder = (*env)->create_session_from_file(dir / ql::translation::ENCODER_FILE, 2);
    auto decoder = (*env)->create_session_from_file(dir / ql::translation::DECODER_FILE, 2);
    if (!encoder || !decoder) {
        std::fprintf(stderr, "could not load the toy model\n");
        return 1;
    }
    const EncoderOutput enc = encode(**encoder);
    engine_seconds(**decoder, enc);  // warm-up
    raw_seconds(**decoder, enc);
    // Paired rounds, the order alternating, so a burst of load on the machine hits both.
    double engine = 1e9, raw = 1e9, engine_wall = 1e9, raw_wall = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        Times e, r;
        if (round % 2 == 0) {
            e = engine_seconds(**decoder, enc);
            r = raw_seconds(**decoder, enc);
        } else {
            r = raw_seconds(**decoder, enc);
            e = engine_seconds(**decoder, enc);
        }
        engine = std::min(engine, e.cpu);
        raw = std::min(raw, r.cpu);
        engine_wall = std::min(engine_wall, e.wall);
        raw_wall = std::min(raw_wall, r.wall);
    }
    std::filesystem::remove_all(dir);
    std::fprintf(stderr, "wall clock: engine %.1f tokens/s, raw %.1f tokens/s (ratio %.3f)\n", STEPS / engine_wall,
                 STEPS / raw_wall, raw_wall / engine_wall);
    ql::bench::print_bench("translation.opus_greedy_tokens_per_s", STEPS / engine, "tokens/s", STEPS / raw,
                           "ratio>=0.85");
    return 0;
}
