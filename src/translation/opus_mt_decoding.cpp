// The merged decoder's step and the two decoding strategies over it.
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "translation/opus_mt_engine.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

// Builds names such as "past_key_values.0.decoder.key", which must match the model's own spelling
// exactly.
std::string cache_name(const char* prefix, int layer, const char* part, const char* kind) {
    return fmt::format("{}.{}.{}.{}", prefix, layer, part, kind);
}

// The 24 cache input names in feeding order: per layer the decoder then the encoder
// entries, the key before the value; built once.
const std::vector<std::string>& past_names() {
    // The strings live until the process ends, so a step can hold views and C pointers into them
    // without copying.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int layer = 0; layer < DECODER_LAYERS; ++layer)
            for (const char* part : {"decoder", "encoder"})
                for (const char* kind : {"key", "value"}) out.push_back(cache_name("past_key_values", layer, part, kind));
        return out;
    }();
    return names;
}

// The 24 present output names in the order the step files them: per layer the key then
// the value, the decoder entry before the encoder one.
const std::vector<std::string>& present_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int layer = 0; layer < DECODER_LAYERS; ++layer)
            for (const char* kind : {"key", "value"})
                for (const char* part : {"decoder", "encoder"}) out.push_back(cache_name("present", layer, part, kind));
        return out;
    }();
    return names;
}

// Tells the decoding loops whether to feed the encoder mask: the runtime rejects an input name
// that the model does not declare, so an optional input has to be looked up first.
bool declares_input(Ort::Session& session, std::string_view name) {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i)
        if (name == session.GetInputNameAllocated(i, allocator).get()) return true;
    return false;
}

// A tensor owned by the runtime holding a copy of the values.
template <class T>
Ort::Value copy_tensor(const std::vector<std::int64_t>& shape, const T* values, std::size_t count) {
    Ort::AllocatorWithDefaultOptions allocator;
    // The new tensor's memory is uninitialised, so `count` must equal the product of the shape. A
    // count of zero goes with a shape that has a zero dimension, and `values` may then be null.
    Ort::Value v = Ort::Value::CreateTensor<T>(allocator, shape.data(), shape.size());
    if (count > 0) std::copy(values, values + count, v.GetTensorMutableData<T>());
    return v;
}

// A tensor over the caller's values, which must outlive the step; the runtime only reads
// its inputs. An empty one gets its own (empty) storage.
Ort::Value view_tensor(const std::vector<std::int64_t>& shape, const std::vector<float>& values) {
    if (values.empty()) return copy_tensor<float>(shape, values.data(), 0);
    const auto cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    // No copy is made here. The cast is needed because the call takes a mutable pointer even for a
    // tensor that is only read.
    return Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(values.data()), values.size(), shape.data(),
                                           shape.size());
}

// The output of that name, checked to be float32, with its shape; the error is the reason
// alone. `hint` is where the name is looked for first (the model's usual order).
struct FloatOutput {
    // Points into the caller's output list, so it is valid as long as that list is neither resized
    // nor destroyed. The caller may move the tensor out through it.
    Ort::Value* value;
    std::vector<std::int64_t> shape;
};
Result<FloatOutput> float_output(const std::vector<std::string>& names, std::vector<Ort::Value>& outputs,
                                 const std::string& name, std::size_t hint) {
    std::size_t at = hint;
    // A wrong hint costs a linear search and nothing else. When the name is absent the search
    // yields names.size(), which the next test turns into an error.
    if (at >= names.size() || names[at] != name)
        at = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    if (at == names.size()) return engine_error("the decoder declares no such output");
    Ort::Value& v = outputs[at];
    try {
        const auto info = v.GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return engine_error("not a float32 tensor");
        return FloatOutput{&v, info.GetShape()};
    } catch (const Ort::Exception& e) {
        return engine_error(e.what());
    }
}

// Index of the largest value; the last of equal largest values wins.
std::int64_t arg_max_last(const std::vector<float>& row) {
    // An empty row would also give 0, a real token id, so greedy_decode tests for emptiness before
    // calling.
    std::size_t best = 0;
    for (std::size_t i = 1; i < row.size(); ++i)
        if (row[i] >= row[best]) best = i;
    return static_cast<std::int64_t>(best);
}

// Turns logits into log probabilities. The largest logit is subtracted before exponentiating, so
// no exponent is above zero and large logits cannot overflow. For 2, 1, 0 the sum is 1 + 0.368 +
// 0.135 = 1.503, the norm is 2 + 0.408, and the results are about -0.408, -1.408 and -2.408.
std::vector<float> log_softmax(const std::vector<float>& logits) {
    float m = -std::numeric_limits<float>::infinity();
    for (float x : logits)
        if (!std::isnan(x) && x > m) m = x;
    float sum = 0.f;
    for (float x : logits) sum += std::exp(x - m);
    const float norm = m + std::log(sum);
    std::vector<float> out(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i) out[i] = logits[i] - norm;
    return out;
}

// One unfinished output. `tokens` leaves out the start token, and `score` is the sum of the log
// probabilities of the tokens chosen so far. The cache covers everything fed before the last
// token, which is itself fed in the next step. Hypotheses with the same parent share one cache,
// which is why it is const.
struct BeamHypothesis {
    std::vector<std::int64_t> tokens;
    std::shared_ptr<const Cache> cache;
    float score = 0.f;
};

// An output that reached the end token. The end token is not in `tokens`, but its log probability
// is in `score`.
struct FinishedHypothesis {
    std::vector<std::int64_t> tokens;
    float score = 0.f;
};

}  // namespace

DecoderOutputNames OpusMtEngine::output_names_of(Ort::Session& decoder) {
    Ort::AllocatorWithDefaultOptions allocator;
    DecoderOutputNames out;
    out.names.reserve(decoder.GetOutputCount());
    for (std::size_t i = 0; i < decoder.GetOutputCount(); ++i)
        out.names.emplace_back(decoder.GetOutputNameAllocated(i, allocator).get());
    out.pointers.reserve(out.names.size());
    // The pointers aim into the strings of `names`, so they are taken once that list is complete,
    // and it must not change afterwards.
    for (const auto& s : out.names) out.pointers.push_back(s.c_str());
    return out;
}

// Looks the output names up for a single step. The decoding loops call the other overload with
// names fetched once, which spares a query of the session for each token.
Result<DecoderStepOutput> OpusMtEngine::decoder_step(Ort::Session& decoder, const EncoderOutput& encoder,
                                                     std::int64_t token, const Cache& decoder_cache,
                                                     const Cache& encoder_cache, bool first_step,
                                                     bool with_encoder_mask) {
    return decoder_step(decoder, output_names_of(decoder), encoder, token, decoder_cache, encoder_cache, first_step,
                        with_encoder_mask);
}

// Feeds one token together with all that was cached before it, and returns the logits of the last
// position and the new cache entries. Both caches must hold a key and a value for each layer, in
// that order. The encoder entries are returned by the first step alone; the caller must keep them
// and pass them to every later step.
Result<DecoderStepOutput> OpusMtEngine::decoder_step(Ort::Session& decoder, const DecoderOutputNames& output_names,
                                                     const EncoderOutput& encoder, std::int64_t token,
                                                     const Cache& decoder_cache, const Cache& encoder_cache,
                                                     bool first_step, bool with_encoder_mask) {
    std::vector<std::string_view> names;
    // The step's own small inputs; the cache entries are fed as the tensors they already are.
    std::vector<Ort::Value> owned;
    std::vector<const OrtValue*> inputs;
    // Four inputs of the step's own plus a key and a value for decoder and encoder in each layer:
    // with 6 layers, 4 + 24 = 28.
    constexpr std::size_t MOST_INPUTS = 4 + 4 * DECODER_LAYERS;
    names.reserve(MOST_INPUTS);
    owned.reserve(MOST_INPUTS);
    inputs.reserve(MOST_INPUTS);
    // The three lists are kept in step here: `inputs` and `names` match by index, and `owned`
    // keeps the handle alive until the run is over. `inputs` stores the runtime's handle, not an
    // address inside `owned`.
    auto add_owned = [&](Ort::Value v, std::string_view name) {
        owned.push_back(std::move(v));
        inputs.push_back(owned.back());
        names.push_back(name);
    };
    const auto n = static_cast<std::int64_t>(encoder.token_count);
    try {
        add_owned(copy_tensor<std::int64_t>({1, 1}, &token, 1), "input_ids");
    } catch (const Ort::Exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::CREATE_DECODER_INPUT_FAILED, {{"error", e.what()}});
    }
    try {
        // This tensor is a view, so encoder.hidden_values must stay in place until the run
        // returns.
        add_owned(view_tensor(encoder.hidden_shape, encoder.hidden_values), "encoder_hidden_states");
    } catch (const Ort::Exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::CREATE_PART_FAILED, {{"name", "encoder_hidden_states"}, {"error", e.what()}});
    }
    try {
        // False makes the merged model compute the encoder's keys and values from the hidden
        // states; true makes it reuse the ones fed to it.
        const bool use_cache = !first_step;
        add_owned(copy_tensor<bool>({1}, &use_cache, 1), "use_cache_branch");
    } catch (const Ort::Exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::CREATE_PART_FAILED, {{"name", "use_cache_branch"}, {"error", e.what()}});
    }
    if (with_encoder_mask) {
        try {
            add_owned(copy_tensor<std::int64_t>({1, n}, encoder.attention_mask.data(), encoder.attention_mask.size()),
                      "encoder_attention_mask");
        } catch (const Ort::Exception& e) {
            return keyed_error(ErrorKind::Internal, message_keys::CREATE_PART_FAILED, {{"name", "encoder_attention_mask"}, {"error", e.what()}});
        }
    }
    const auto& pasts = past_names();
    for (int layer = 0; layer < DECODER_LAYERS; ++layer) {
        for (int part = 0; part < 2; ++part) {
            const Cache& cache = part == 0 ? decoder_cache : encoder_cache;
            for (int kind = 0; kind < 2; ++kind) {
                // The name list has four entries per layer and each cache has two. For the value
                // of the encoder in layer 1 the name is at 4 + 2 + 1 = 7 and the tensor at 2 + 1 =
                // 3.
                const std::string& name = pasts[static_cast<std::size_t>(4 * layer + 2 * part + kind)];
                const CacheTensor& entry = cache.at(static_cast<std::size_t>(2 * layer + kind));
                // A stored tensor is fed by its handle without a copy, so several hypotheses can
                // read the same one. An entry without a tensor still has to be fed, since the
                // model declares the input; it becomes a tensor of the entry's shape with no
                // elements.
                if (entry.tensor) {
                    inputs.push_back(*entry.tensor);
                    names.push_back(name);
                    continue;
                }
                try {
                    add_owned(copy_tensor<float>(entry.shape, static_cast<const float*>(nullptr), 0), name);
                } catch (const Ort::Exception& e) {
                    return keyed_error(ErrorKind::Internal, message_keys::CREATE_EMPTY_PART_FAILED, {{"name", std::string(name)}, {"error", e.what()}});
                }
            }
        }
    }

    const auto& out_names = output_names.names;
    const auto& out_ptrs = output_names.pointers;
    std::vector<const char*> in_ptrs;
    in_ptrs.reserve(names.size());
    for (const auto& s : names) in_ptrs.push_back(s.data());  // each names a NUL-terminated string
    std::vector<Ort::Value> outputs;
    try {
        std::vector<OrtValue*> raw(out_ptrs.size(), nullptr);
        // The C function is used because it takes bare handles: some inputs belong to `owned` and
        // others to shared caches, while the C++ wrapper wants one array of Ort::Value. Null
        // output pointers make the runtime allocate the results itself.
        OrtStatus* status = Ort::GetApi().Run(decoder, nullptr, in_ptrs.data(), inputs.data(), inputs.size(),
                                                    out_ptrs.data(), out_ptrs.size(), raw.data());
        outputs.reserve(raw.size());
        for (OrtValue* v : raw) outputs.emplace_back(v);  // owned from here, also when the run failed
        // Throws when the run failed and releases the status.
        Ort::ThrowOnError(status);
    } catch (const Ort::Exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::INFERENCE_FAILED, {{"name", "decoder"}, {"error", e.what()}});
    }

    static const std::string LOGITS = "logits";
    auto logits = float_output(out_names, outputs, LOGITS, 0);
    if (!logits) return keyed_error(ErrorKind::Internal, message_keys::READ_OUTPUT_FAILED, {{"name", "decoder"}, {"error", logits.error()}});
    DecoderStepOutput out;
    try {
        const auto& shape = logits->shape;
        // The logits must be batch, positions, vocabulary, and at least one position is needed
        // because the last one is read below.
        if (shape.size() != 3 || shape[1] <= 0)
            return keyed_error(ErrorKind::Internal, message_keys::DECODER_SHAPE, {{"list", fmt::format("{}", fmt::join(shape, ", "))}});
        const auto vocab = static_cast<std::size_t>(shape[2]);
        const auto positions = static_cast<std::size_t>(shape[1]);
        // Only the last position predicts the next token. For a shape of 1, 3, 100 its row starts
        // at element 200.
        const float* row = logits->value->GetTensorData<float>() + vocab * (positions - 1);
        out.logits.assign(row, row + vocab);
    } catch (const Ort::Exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::READ_OUTPUT_FAILED, {{"name", "decoder"}, {"error", e.what()}});
    }
    if (first_step) out.encoder_cache.emplace();
    out.decoder_cache.reserve(2 * DECODER_LAYERS);
    if (first_step) out.encoder_cache->reserve(2 * DECODER_LAYERS);
    const auto& presents = present_names();
    for (int layer = 0; layer < DECODER_LAYERS; ++layer) {
        for (int kind = 0; kind < 2; ++kind) {
            for (int part = 0; part < 2; ++part) {
                const bool is_decoder = part == 0;
                // Later steps leave the encoder entries of the output alone, because the caller
                // goes on using those of the first step.
                if (!is_decoder && !first_step) continue;
                // This list puts the kind before the part, unlike the model's outputs. For the
                // encoder key in layer 1 the index here is 4 + 0 + 1 = 5, while the hint is 1 + 4
                // + 2 + 0 = 7. Both caches still end up with the key before the value, as the
                // input loop expects.
                const std::size_t index = static_cast<std::size_t>(4 * layer + 2 * kind + part);
                const std::string& name = presents[index];
                // The exported decoder lists the logits, then per layer the decoder key and
                // value, then the encoder ones.
                const std::size_t hint = 1 + static_cast<std::size_t>(4 * layer + 2 * part + kind);
                auto present = float_output(out_names, outputs, name, hint);
                if (!present) return keyed_error(ErrorKind::Internal, message_keys::READ_PART_FAILED, {{"name", std::string(name)}, {"error", present.error()}});
                CacheTensor entry;
                entry.shape = std::move(present->shape);
                // The tensor is taken out of `outputs` rather than copied, so the cache keeps the
                // runtime's own memory. This works because each name is read just once.
                entry.tensor = std::make_shared<const Ort::Value>(std::move(*present->value));
                (is_decoder ? out.decoder_cache : *out.encoder_cache).push_back(std::move(entry));
            }
        }
    }
    return out;
}

// Takes the likeliest token at each step and feeds it back as the next input. The result holds
// neither the start nor the end token. When max_length_ steps pass without an end token, the
// tokens found so far are returned as a normal result.
Result<std::vector<std::int64_t>> OpusMtEngine::greedy_decode(Ort::Session& decoder,
                                                              const EncoderOutput& encoder) const {
    const bool with_mask = declares_input(decoder, "encoder_attention_mask");
    const auto outputs = output_names_of(decoder);
    std::int64_t token = decoder_start_token_id_;
    Cache decoder_cache = empty_cache();
    Cache encoder_cache = empty_cache();
    std::vector<std::int64_t> output;
    for (std::size_t step = 0; step < max_length_; ++step) {
        auto r = decoder_step(decoder, outputs, encoder, token, decoder_cache, encoder_cache, step == 0, with_mask);
        if (!r) return std::move(r).error();
        decoder_cache = std::move(r->decoder_cache);
        // Filled by step 0 alone; from then on the same encoder entries serve the whole output.
        if (r->encoder_cache) encoder_cache = std::move(*r->encoder_cache);
        // An empty row of logits ends the output just as the end token does.
        const std::int64_t next = r->logits.empty() ? eos_token_id_ : arg_max_last(r->logits);
        if (next == eos_token_id_) break;
        output.push_back(next);
        token = next;
    }
    return output;
}

// Grows up to `beams` outputs side by side: every live hypothesis is extended by its best tokens,
// those that end are set aside, and the best of the rest live on. The search stops when enough
// have finished, when nothing is left to extend, or at max_length_ steps. Each step runs the
// decoder once per live hypothesis, so the cost grows with the width.
Result<std::vector<std::int64_t>> OpusMtEngine::beam_search(Ort::Session& decoder, const EncoderOutput& encoder,
                                                            unsigned beams) const {
    const bool with_mask = declares_input(decoder, "encoder_attention_mask");
    const auto outputs = output_names_of(decoder);
    const std::size_t width = beams;
    // More tokens are taken than the beam can hold, because one of them may be the end token. With
    // a width of 3, six are taken, and at least five are left to fill three places.
    const std::size_t per_hypothesis = 2 * width;
    // The search starts from a single hypothesis, since several equal ones would produce the same
    // candidates over and over. Its empty token list makes the loop feed the start token.
    std::vector<BeamHypothesis> live{{{}, std::make_shared<const Cache>(empty_cache()), 0.f}};
    Cache encoder_cache = empty_cache();
    bool have_encoder_cache = false;
    std::vector<FinishedHypothesis> finished;
    for (std::size_t step = 0; step < max_length_ && !live.empty(); ++step) {
        std::vector<BeamHypothesis> candidates;
        for (const auto& hyp : live) {
            const std::int64_t token = hyp.tokens.empty() ? decoder_start_token_id_ : hyp.tokens.back();
            // The encoder entries depend on the source text alone, so the first run computes them
            // for all hypotheses. Step 0 has just one live hypothesis, so this happens once.
            auto r = decoder_step(decoder, outputs, encoder, token, *hyp.cache, encoder_cache, !have_encoder_cache,
                                  with_mask);
            if (!r) return std::move(r).error();
            if (r->encoder_cache) {
                encoder_cache = std::move(*r->encoder_cache);
                have_encoder_cache = true;
            }
            const std::vector<float> logp = log_softmax(r->logits);
            std::vector<std::size_t> order(logp.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            const std::size_t k = std::min(order.size(), per_hypothesis);
            // Only the best k have to be in order, which is far cheaper than sorting the whole
            // vocabulary.
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                              [&](std::size_t a, std::size_t b) { return logp[a] > logp[b]; });
            // All extensions of this hypothesis continue from the same past and share one cache.
            // It is freed when the last of them is dropped.
            auto shared = std::make_shared<const Cache>(std::move(r->decoder_cache));
            for (std::size_t i = 0; i < k; ++i) {
                const auto id = static_cast<std::int64_t>(order[i]);
                const float score = hyp.score + logp[order[i]];
                if (id == eos_token_id_) {
                    finished.push_back({hyp.tokens, score});
                } else {
                    BeamHypothesis next{hyp.tokens, shared, score};
                    next.tokens.push_back(id);
                    candidates.push_back(std::move(next));
                }
            }
        }
        // Leaves `live` as it was, so the code after the loop still has something to choose from.
        if (candidates.empty()) break;
        // Candidates of all parents compete together, so one strong parent can fill the whole
        // beam. With equal scores the one found first stays ahead.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const BeamHypothesis& a, const BeamHypothesis& b) { return a.score > b.score; });
        if (candidates.size() > width) candidates.resize(width);
        live = std::move(candidates);
        // Hypotheses still live at this point are no longer considered, even if one has a better
        // score.
        if (finished.size() >= width) break;
    }
    if (!finished.empty()) {
        // Every token adds a log probability of at most about zero, so raw scores favour short
        // outputs; dividing by a power of the length offsets this. Four tokens at -4 give -4 /
        // 5.28 = -0.76, eight at -6 give -6 / 12.13 = -0.49, and the longer one wins. An output
        // without tokens counts as length 1 to avoid dividing by zero.
        auto normalised = [](const FinishedHypothesis& h) {
            const float length = h.tokens.empty() ? 1.f : static_cast<float>(h.tokens.size());
            return h.score / std::pow(length, 1.2f);
        };
        std::stable_sort(finished.begin(), finished.end(), [&](const FinishedHypothesis& a, const FinishedHypothesis& b) {
            return normalised(a) > normalised(b);
        });
        return finished.front().tokens;
    }
    // Reached when no hypothesis has ended. All live ones have the same number of tokens, so their
    // raw scores can be compared directly.
    std::stable_sort(live.begin(), live.end(),
                     [](const BeamHypothesis& a, const BeamHypothesis& b) { return a.score > b.score; });
    if (live.empty()) return std::vector<std::int64_t>{};
    return live.front().tokens;
}

}  // namespace ql::translation
