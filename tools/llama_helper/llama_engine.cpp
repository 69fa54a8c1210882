/*
 * Generates text on the CPU through llama.cpp, keeping one model and its context alive from call
 * to call. Loading another model drops the context too, since a context belongs to its model. A
 * generation creates or empties the context, decodes the prompt in batches, then samples one token
 * at a time and decodes it to get the next choice. Sampled bytes go through TokenText, which
 * decides what may reach the callback. Failures come back as error strings.
 */
#include "llama_engine.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <ggml-backend.h>
#include <llama.h>

#include "token_text.h"

namespace ql::llama_helper {
namespace {

// A fixed seed: the same request gives the same text, which makes runs reproducible.
constexpr std::uint32_t SAMPLING_SEED = 1234;
constexpr std::int32_t PENALTY_LAST_N = 64;
// Caps both the context's n_batch and the step of the prompt loop. The two must agree, because
// llama_decode does not take more tokens than n_batch at once.
constexpr std::uint32_t MAX_BATCH = 2048;

void log_to_stderr(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

// The folder libggml was loaded from, where the CPU variants lie beside it.
std::string backend_folder() {
    Dl_info info{};
    // dladdr maps a function's address back to the shared object that holds it. An empty result
    // makes the constructor use ggml's default search.
    if (dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &info) && info.dli_fname)
        return std::filesystem::path(info.dli_fname).parent_path().string();
    return {};
}

// Half the logical processors (about the physical cores), at most 8. A model too small to
// keep several threads busy gets one: the threads would mostly wait on each other.
int thread_count(const llama_model* model) {
    constexpr std::uint64_t SMALL_MODEL_PARAMS = 50'000'000;
    if (llama_model_n_params(model) < SMALL_MODEL_PARAMS) return 1;
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1. 12
    // logical processors give 6 threads, 32 give 8.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
}

struct SamplerDeleter {
    void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerDeleter>;

// Samplers run in the order they are added, so penalties must come before the filters and the
// final choice. The chain owns what is added to it, and freeing the chain frees them all.
SamplerPtr make_sampler(const GenerateParams& p, const llama_vocab* vocab) {
    SamplerPtr chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    // When just one penalty is set, the other gets its neutral value: 1.0 for repeat, 0.0 for
    // frequency.
    if (p.repeat_penalty || p.frequency_penalty)
        llama_sampler_chain_add(chain.get(),
                                llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), PENALTY_LAST_N,
                                                             p.repeat_penalty.value_or(1.0f),
                                                             p.frequency_penalty.value_or(0.0f), 0.0f));
    // Greedy picks the highest logit, so top_k, top_p and the seed have no effect here; the
    // penalties above still do.
    if (p.temperature <= 0.f) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
        return chain;
    }
    if (p.top_k > 0) llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(p.top_k));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(p.top_p, 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(p.temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(SAMPLING_SEED));
    return chain;
}

// Returns raw bytes that may end inside a UTF-8 character; TokenText joins them. A piece too long
// for the buffer yields its negated size: -300 leads to a second call with exactly 300 bytes.
// Special tokens are rendered as text too.
std::string token_bytes(const llama_vocab* vocab, llama_token token) {
    char buf[256];
    int n = llama_token_to_piece(vocab, token, buf, sizeof buf, 0, true);
    if (n >= 0) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(-n), '\0');
    n = llama_token_to_piece(vocab, token, big.data(), static_cast<int32_t>(big.size()), 0, true);
    big.resize(static_cast<std::size_t>(std::max(n, 0)));
    return big;
}

}  // namespace

LlamaEngine::LlamaEngine() {
    // Set first, so that messages from loading the backends already pass the filter.
    llama_log_set(log_to_stderr, nullptr);
    const std::string folder = backend_folder();
    if (!folder.empty()) ggml_backend_load_all_from_path(folder.c_str());
    else ggml_backend_load_all();
    llama_backend_init();
}

LlamaEngine::~LlamaEngine() {
    free_model();
    llama_backend_free();
}

// The context goes before the model it was made from. Resetting the fields makes a repeated call
// harmless, and the empty path keeps a freed model from passing as resident.
void LlamaEngine::free_model() {
    if (context_) llama_free(context_);
    if (model_) llama_model_free(model_);
    context_ = nullptr;
    model_ = nullptr;
    context_size_ = 0;
    model_path_.clear();
}

// The old model is freed before the new one loads, so the two never share memory. After a failure
// no model is left and the path stays empty, so a later request tries again.
std::string LlamaEngine::load_model(const std::string& path) {
    if (model_ && path == model_path_) return {};
    free_model();
    auto params = llama_model_default_params();
    params.n_gpu_layers = 0;
    model_ = llama_model_load_from_file(path.c_str(), params);
    if (!model_) return fmt::format("无法加载模型: {}", path);
    model_path_ = path;
    return {};
}

GenerateOutcome LlamaEngine::generate(const GenerateParams& p, const std::function<void(const std::string&)>& on_text) {
    GenerateOutcome out;
    if (!model_) {
        out.error = "没有已加载的模型";
        return out;
    }
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    // A context has a fixed size, so another context_size needs a new one; the same size reuses
    // it.
    if (!context_ || context_size_ != p.context_size) {
        if (context_) llama_free(context_);
        auto cp = llama_context_default_params();
        cp.n_ctx = p.context_size;
        // A context_size of 4096 gives n_batch 2048 and n_ubatch 512; 256 gives 256 for both.
        cp.n_batch = std::min(p.context_size, MAX_BATCH);
        cp.n_ubatch = std::min<std::uint32_t>(cp.n_batch, 512);
        cp.n_threads = cp.n_threads_batch = thread_count(model_);
        cp.no_perf = true;
        context_ = llama_init_from_model(model_, cp);
        context_size_ = context_ ? p.context_size : 0;
        if (!context_) {
            out.error = fmt::format("无法创建推理上下文 (context_size={})", p.context_size);
            return out;
        }
    } else {
        // Without this the previous request's tokens would stay in the context ahead of the new
        // prompt.
        llama_memory_clear(llama_get_memory(context_), true);
    }

    const auto text_len = static_cast<int32_t>(p.prompt.size());
    // With no buffer the call returns the negated token count, so -12 means 12 tokens. The second
    // call fills a vector of that size.
    int32_t n = -llama_tokenize(vocab, p.prompt.data(), text_len, nullptr, 0, true, true);
    std::vector<llama_token> tokens(static_cast<std::size_t>(std::max(n, 0)));
    n = llama_tokenize(vocab, p.prompt.data(), text_len, tokens.data(), static_cast<int32_t>(tokens.size()), true, true);
    if (n < 0) {
        out.error = "提示词无法分词";
        return out;
    }
    tokens.resize(static_cast<std::size_t>(n));
    std::fprintf(stderr, "Tokenized prompt: %d tokens (context_size %u)\n", n, p.context_size);
    // Sampling needs at least one decoded token and one free position: in a context of 4096 the
    // longest accepted prompt is 4095 tokens.
    if (n == 0 || static_cast<std::uint32_t>(n) >= p.context_size) {
        out.error = fmt::format("提示词过长: {} tokens，超出上下文 {}", n, p.context_size);
        return out;
    }
    std::uint32_t budget = p.max_tokens;
    // At least 1 after the check above. A prompt of 4000 tokens in a context of 4096 leaves 96, so
    // a max_tokens of 512 is cut to 96.
    const std::uint32_t room = p.context_size - static_cast<std::uint32_t>(n);
    if (budget > room) {
        std::fprintf(stderr, "输出预算受限: max_tokens %u -> %u (prompt %d tokens, context %u)\n", p.max_tokens, room, n,
                     p.context_size);
        budget = room;
    }
    std::fflush(stderr);

    const std::uint32_t batch = std::min(p.context_size, MAX_BATCH);
    // 5000 tokens in a context of 8192 go in as 2048, 2048 and 904. Positions continue from batch
    // to batch, and the last token's logits feed the first sample.
    for (std::size_t at = 0; at < tokens.size(); at += batch) {
        const auto count = static_cast<int32_t>(std::min<std::size_t>(batch, tokens.size() - at));
        if (llama_decode(context_, llama_batch_get_one(tokens.data() + at, count)) != 0) {
            out.error = "提示词推理失败";
            return out;
        }
    }

    // Built anew for each request, so the random state and the penalty history never carry over.
    auto sampler = make_sampler(p, vocab);
    TokenText text(p.stop_tokens);
    auto emit = [&](const std::string& piece) {
        if (piece.empty()) return;
        out.text += piece;
        on_text(piece);
    };
    while (out.tokens < budget) {
        // Index -1 reads the logits of the last decoded token. The call also records the chosen
        // token in the chain, which the penalties rely on.
        llama_token token = llama_sampler_sample(sampler.get(), context_, -1);
        if (llama_vocab_is_eog(vocab, token)) break;
        ++out.tokens;
        emit(text.push(token_bytes(vocab, token)));
        // Leaves before the decode, whose logits nobody would read.
        if (text.stopped() || out.tokens >= budget) break;
        if (llama_decode(context_, llama_batch_get_one(&token, 1)) != 0) {
            out.error = "生成推理失败";
            return out;
        }
    }
    // Releases text held as a possible stop string that never completed; after a real stop this is
    // empty.
    emit(text.finish());
    return out;
}

}  // namespace ql::llama_helper
