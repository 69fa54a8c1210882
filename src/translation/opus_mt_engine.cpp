/*
 * Loads one model folder into an encoder session, a decoder session and a tokenizer, and
 * translates text with them. The text becomes token ids, the encoder turns these into hidden
 * states, the decoder grows the output ids from the states, and the tokenizer turns those back
 * into text. Each session has its own mutex, so one thread can encode while another decodes, but
 * two threads never run the same session at once. `load` must have succeeded first, because it
 * fills the members that `translate` uses unchecked.
 */
#include "translation/opus_mt_engine.h"

#include <onnxruntime_cxx_api.h>

#include <array>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/log.h"
#include "onnx/ort_environment.h"
#include "platform_base/fs/atomic_file.h"
#include "translation/opus_fallback.h"
#include "translation/unicode_scan.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

constexpr int INTRA_OP_THREADS = 2;

// `role` is the name that a load failure reports, such as "encoder".
Result<std::unique_ptr<Ort::Session>> open_session(const std::filesystem::path& file, const char* role) {
    auto environment = onnx::OrtEnvironment::instance();
    if (!environment) return keyed_error(ErrorKind::Internal, message_keys::ORT_INIT_FAILED, {{"error", environment.error()}});
    using Step = onnx::OrtEnvironment::FileSessionStep;
    // Tells the phases of a failed call apart, so that the error can name options, threads or the
    // file. It starts as Load, the case that falls through to the last return.
    Step step = Step::Load;
    auto session = (*environment)->create_session_from_file(file, INTRA_OP_THREADS, &step);
    if (session) return session;
    const std::string& why = session.error().message;
    switch (step) {
        case Step::Options: return keyed_error(ErrorKind::Internal, message_keys::ORT_INIT_FAILED, {{"error", why}});
        case Step::Threads: return keyed_error(ErrorKind::Internal, message_keys::THREADS_FAILED, {{"error", why}});
        case Step::Load: break;
    }
    return keyed_error(ErrorKind::Internal, message_keys::LOAD_TRANSLATION_PART_FAILED, {{"name", std::string(role)}, {"error", why}});
}

// Gives a form like ["input_ids", "attention_mask"] for the log.
std::string quoted_names(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
    return out + "]";
}

std::vector<std::string> input_names(Ort::Session& s) {
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> out;
    // The runtime's name is freed at the end of the statement, so it has to be copied into a
    // string here.
    for (std::size_t i = 0; i < s.GetInputCount(); ++i) out.emplace_back(s.GetInputNameAllocated(i, allocator).get());
    return out;
}

std::vector<std::string> output_names(Ort::Session& s) {
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.GetOutputCount(); ++i) out.emplace_back(s.GetOutputNameAllocated(i, allocator).get());
    return out;
}

// Integers that fit 64 signed bits replace the defaults; anything else leaves them.
void read_generation_config(const std::filesystem::path& file, std::int64_t& start, std::int64_t& eos) {
    const auto text = platform_base::fs::read_file(file);
    // A missing or unreadable file is no failure: the caller's values simply stay. The same goes
    // for text that is not a JSON object.
    if (!text) return;
    const auto doc = ql::json::parse_or_discarded(*text);
    if (!doc.is_object()) return;
    auto take = [&](const char* key, std::int64_t& into) {
        auto v = doc.find(key);
        if (v == doc.end()) return;
        // The parser stores non-negative integers as unsigned, and one above INT64_MAX would turn
        // negative in the conversion. So 65000 is taken, while 65000.0, "65000" and
        // 9223372036854775808 are ignored.
        if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX))
            into = v->get<std::int64_t>();
    };
    take("decoder_start_token_id", start);
    take("eos_token_id", eos);
}

}  // namespace

// The state before the first token: a key and a value per layer, each with a length of 0 in the
// third dimension. There is no tensor yet, which decoder_step takes as the sign to make one
// without elements.
Cache empty_cache() {
    return Cache(2 * DECODER_LAYERS, CacheTensor{{1, ATTENTION_HEADS, 0, HEAD_SIZE}, {}});
}

// Goes by the folder's last name alone, and any name but the one tested counts as translating into
// Chinese.
bool folder_target_is_chinese(const std::filesystem::path& folder) {
    std::filesystem::path p = folder;
    // A path with a trailing separator has an empty file name, so "models/opus-mt-zh-en/" is first
    // cut back to "models/opus-mt-zh-en".
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string() != "opus-mt-zh-en";
}

// Reads and parses the file, drops a normaliser that lacks its map, and builds the tokenizer from
// the rewritten text. The file on disk is not changed.
Result<std::shared_ptr<const OpusTokenizer>> patch_tokenizer_json(const std::filesystem::path& path) {
    const auto text = platform_base::fs::read_file(path);
    if (!text) return keyed_error(ErrorKind::Internal, message_keys::READ_PART_FAILED, {{"name", "tokenizer.json"}, {"error", text.error()}});
    // Tested before parsing because writing the document out again recurses once per level, and
    // very deep nesting could exhaust the stack.
    if (ql::json::nests_deeper_than(*text))
        return keyed_error(ErrorKind::Internal, message_keys::PARSE_PART_FAILED, {{"name", "tokenizer.json"}, {"error", std::string(ql::json::too_deep_reason())}});
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::PARSE_PART_FAILED, {{"name", "tokenizer.json"}, {"error", e.what()}});
    }
    // The exported files name a character map but hold null in its place; the tokenizer
    // then runs without a normalisation step.
    if (doc.is_object()) {
        auto n = doc.find("normalizer");
        if (n != doc.end() && n->is_object()) {
            // Only a map that is present and null removes the normaliser; one with real content,
            // or of a kind without this key, is passed on as it is.
            auto map = n->find("precompiled_charsmap");
            if (map != n->end() && map->is_null()) *n = nullptr;
        }
    }
    std::string patched;
    try {
        patched = doc.dump();
    } catch (const nlohmann::json::exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::REWRITE_PART_FAILED, {{"name", "tokenizer.json"}, {"error", e.what()}});
    }
    auto tokenizer = OpusTokenizer::from_json(patched);
    if (!tokenizer) return keyed_error(ErrorKind::Internal, message_keys::LOAD_TRANSLATION_PART_FAILED, {{"name", "tokenizer"}, {"error", tokenizer.error()}});
    return tokenizer;
}

// Defined here, where Ort::Session is a complete type, as deleting the sessions requires.
OpusMtEngine::~OpusMtEngine() = default;

// Returns either a complete engine or an error. The sessions and the tokenizer move into the
// engine after all three have loaded, and on an earlier return everything opened so far is
// released.
Result<std::shared_ptr<OpusMtEngine>> OpusMtEngine::load(const std::filesystem::path& folder) {
    std::shared_ptr<OpusMtEngine> engine(new OpusMtEngine());
    engine->target_is_chinese_ = folder_target_is_chinese(folder);
    // Checked before any session is opened, so a missing file is reported with its path and
    // without the cost of loading a model. The generation config is not among them, as it is
    // optional.
    for (const char* name : {ENCODER_FILE, DECODER_FILE, TOKENIZER_FILE}) {
        const auto file = folder / name;
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            return keyed_error(ErrorKind::Internal, message_keys::TRANSLATION_FILES_MISSING, {{"path", file.string()}});
    }
    auto encoder = open_session(folder / ENCODER_FILE, "encoder");
    if (!encoder) return std::move(encoder).error();
    auto decoder = open_session(folder / DECODER_FILE, "decoder");
    if (!decoder) return std::move(decoder).error();
    auto tokenizer = patch_tokenizer_json(folder / TOKENIZER_FILE);
    if (!tokenizer) return std::move(tokenizer).error();
    engine->encoder_ = std::move(*encoder);
    engine->decoder_ = std::move(*decoder);
    engine->tokenizer_ = std::move(*tokenizer);
    // Passes the members by reference, so their present values act as the defaults.
    read_generation_config(folder / GENERATION_CONFIG_FILE, engine->decoder_start_token_id_, engine->eos_token_id_);
    log_info(ENGINE_LOG_TARGET, "OpusMtEngine loaded from {} (encoder inputs: {}, decoder inputs: {}, decoder outputs: {})",
             folder.string(), quoted_names(input_names(*engine->encoder_)), quoted_names(input_names(*engine->decoder_)),
             quoted_names(output_names(*engine->decoder_)));
    engine->max_length_ = MAX_DECODE_STEPS;
    return engine;
}

// Fewer than two beams means greedy decoding. The returned text is trimmed at both ends.
Result<std::string> OpusMtEngine::translate(const std::string& text, unsigned beams) {
    auto encoding = tokenizer_->encode(text);
    if (!encoding) return keyed_error(ErrorKind::Internal, message_keys::TOKENIZE_FAILED, {{"error", encoding.error()}});
    // Without tokens there is nothing to run, and the model would get a sequence of length zero.
    if (encoding->ids.empty()) return std::string{};
    const auto n = static_cast<std::int64_t>(encoding->ids.size());
    const std::array<std::int64_t, 2> shape{1, n};
    // The model takes 64-bit ids, so they are widened into a buffer of their own.
    std::vector<std::int64_t> ids(encoding->ids.begin(), encoding->ids.end());
    EncoderOutput encoded;
    encoded.attention_mask = encoding->attention_mask;
    encoded.token_count = encoding->ids.size();
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> inputs;
    try {
        // Both input tensors are views over `ids` and the attention mask, so neither buffer may
        // change or go away before the encoder has run.
        inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), shape.data(), 2));
    } catch (const Ort::Exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::CREATE_TENSOR_FAILED, {{"name", "input_ids"}, {"error", e.what()}});
    }
    try {
        inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, encoded.attention_mask.data(),
                                                                encoded.attention_mask.size(), shape.data(), 2));
    } catch (const Ort::Exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::CREATE_TENSOR_FAILED, {{"name", "attention_mask"}, {"error", e.what()}});
    }
    {
        // Held while the encoder runs and its output is copied, and released before decoding,
        // which takes much longer as it runs step by step.
        std::lock_guard lock(encoder_mutex_);
        const char* in_names[] = {"input_ids", "attention_mask"};
        const char* out_names[] = {"last_hidden_state"};
        std::vector<Ort::Value> outputs;
        try {
            outputs = encoder_->Run(Ort::RunOptions{nullptr}, in_names, inputs.data(), 2, out_names, 1);
        } catch (const Ort::Exception& e) {
            return keyed_error(ErrorKind::Internal, message_keys::INFERENCE_FAILED, {{"name", "encoder"}, {"error", e.what()}});
        }
        try {
            auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                return keyed_error(ErrorKind::Internal, message_keys::READ_OUTPUT_FAILED, {{"name", "encoder"}, {"error", "last_hidden_state is not float32"}});
            encoded.hidden_shape = info.GetShape();
            const float* data = outputs[0].GetTensorData<float>();
            // The output tensor dies with this block, while the decoder reads the hidden states in
            // every step, so they are copied into `encoded`.
            encoded.hidden_values.assign(data, data + info.GetElementCount());
        } catch (const Ort::Exception& e) {
            return keyed_error(ErrorKind::Internal, message_keys::READ_OUTPUT_FAILED, {{"name", "encoder"}, {"error", e.what()}});
        }
    }
    // Declared outside the block so that the decoder's lock can be released before the tokens are
    // turned into text.
    Result<std::vector<std::int64_t>> tokens = std::vector<std::int64_t>{};
    {
        std::lock_guard lock(decoder_mutex_);
        tokens = beams < 2 ? greedy_decode(*decoder_, encoded) : beam_search(*decoder_, encoded, beams);
    }
    if (!tokens) return std::move(tokens).error();
    // The tokenizer works with 32-bit ids. The tokens are indices into a row of logits, so none is
    // negative.
    std::vector<std::uint32_t> narrowed(tokens->begin(), tokens->end());
    auto decoded = tokenizer_->decode(narrowed, true);
    if (!decoded) return keyed_error(ErrorKind::Internal, message_keys::DECODE_FAILED, {{"error", decoded.error()}});
    return std::string(trim(*decoded));
}

// Every piece goes through `translate` and takes the locks anew, so other calls can run in
// between. The callable captures `this` and is used only while this call lasts.
Result<std::string> OpusMtEngine::translate_with_fallback(const std::string& text) {
    return translate_in_two_parts(text, target_is_chinese_,
                                  [this](const std::string& piece) { return translate(piece, FALLBACK_BEAMS); });
}

}  // namespace ql::translation
