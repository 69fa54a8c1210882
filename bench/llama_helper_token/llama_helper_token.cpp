// BENCH llama_helper.token_overhead: what the helper process adds per generated token (the
// request line, one JSON token line per piece, the pipe and the reader) over the same
// generation run in-process with the same engine. 512 tokens with a warm helper.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench_line.h"
#include "llama_engine.h"
#include "llama_sidecar/llama_sidecar.h"
#include "support/gguf_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// A tiny model is written to a temporary folder and the same prompt and sampling settings are run
// twice over, first on an engine in this process and then through the helper. Each side gets one
// untimed run, so model loading and start-up stay out of the figures. The best time per token of
// each side is kept, and their difference is the overhead reported.
constexpr std::uint32_t TOKENS = 512;
constexpr int ROUNDS = 5;  // the fastest round of each side counts: least disturbed by other load

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "ql-bench-llama-helper";
    const fs::path model = dir / "tiny.gguf";
    // The endless option is there so that generation goes on to the token limit, because both
    // sides must produce the same 512 tokens to be comparable.
    if (!ql::test::write_tiny_llama_gguf(model, {.endless = true})) {
        std::fprintf(stderr, "cannot write %s\n", model.c_str());
        return 1;
    }
    const auto helper = ql::llama_sidecar::locate_llama_helper();
    if (!helper) {
        std::fprintf(stderr, "llama-helper not found beside the benchmark\n");
        return 1;
    }
    // These values also fill the in-process parameters below, which keeps the two sides on the
    // same work. Streaming makes the helper report tokens as they come, and that is the cost being
    // measured.
    ql::llama_sidecar::LlamaGenerateRequest request{.prompt = "<|im_start|>user\nhello<|im_end|>\n",
                                                    .max_tokens = TOKENS,
                                                    .context_size = 1024,
                                                    .model_path = model.string(),
                                                    .temperature = 0.8f,
                                                    .top_k = 40,
                                                    .top_p = 0.95f,
                                                    .stream = true};

    // In-process reference, warmed up by a first run.
    double ref_us = 0;
    {
        // The engine lives only in this block, so it is gone before the helper loads its own copy
        // of the model.
        ql::llama_helper::LlamaEngine engine;
        // load_model reports failure as text; an empty string means success.
        if (auto e = engine.load_model(model.string()); !e.empty()) {
            std::fprintf(stderr, "%s\n", e.c_str());
            return 1;
        }
        ql::llama_helper::GenerateParams p{.prompt = request.prompt,
                                           .max_tokens = TOKENS,
                                           .context_size = request.context_size,
                                           .temperature = request.temperature,
                                           .top_k = request.top_k,
                                           .top_p = request.top_p};
        engine.generate(p, [](const std::string&) {});
        // A start value far above any real time, so the first round always replaces it.
        ref_us = 1e300;
        for (int round = 0; round < ROUNDS; ++round) {
            const auto start = Clock::now();
            const auto out = engine.generate(p, [](const std::string&) {});
            if (out.tokens != TOKENS) std::fprintf(stderr, "in-process run stopped at %u tokens\n", out.tokens);
            // Divides by the tokens really produced, with at least 1 to avoid dividing by zero
            // when a run yields none.
            ref_us = std::min(ref_us, micros_since(start) / std::max(1u, out.tokens));
        }
    }

    // The helper, warm: the first request starts it and loads the model.
    if (auto warm = ql::llama_sidecar::llama_generate(*helper, request); !warm) {
        std::fprintf(stderr, "%s\n", warm.error().message.c_str());
        return 1;
    }
    std::size_t lines = 0;
    double helper_us = 1e300;
    for (int round = 0; round < ROUNDS; ++round) {
        // Reset for each round, so the count printed at the end is that of the last round, not the
        // sum of five.
        lines = 0;
        const auto start = Clock::now();
        auto r = ql::llama_sidecar::llama_generate(*helper, request, [&](const std::string&) { ++lines; });
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().message.c_str());
            return 1;
        }
        // The cost of the request and prompt is spread over the tokens too: 51,200 us for 512
        // tokens gives 100 us each.
        helper_us = std::min(helper_us, micros_since(start) / TOKENS);
    }
    // The helper is stopped before the folder with its model file is deleted.
    ql::llama_sidecar::stop_llama_helper();
    fs::remove_all(dir);
    std::fprintf(stderr, "helper %.1f us/token, in-process %.1f us/token, %zu token lines\n", helper_us, ref_us, lines);
    // The value is a difference, not a total: 130 us through the helper against 100 us in-process
    // prints 30, with 100 as the reference.
    ql::bench::print_bench("llama_helper.token_overhead", helper_us - ref_us, "us", ref_us, "<=50us");
    return 0;
}
