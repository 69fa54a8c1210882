/*
 * Builds a SenseVoice recogniser from a model folder and turns its JSON results into plain text.
 * Creation checks both model files, settles the language, loads the runtime and hands the
 * recogniser to a shared engine object; the first step that fails ends it with an error.
 * Recognition decodes under the engine's mutex and passes the JSON through result_text, where a
 * missing or malformed result becomes none.
 */
#include "transcription/sherpa_onnx_engine.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "transcription/asr_language.h"
#include "common/log.h"
#include "platform/process/short_path.h"
#include "shared/text_utils.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::sherpa_onnx_engine::engine";
constexpr std::string_view VERBATIM_PREFIX = "\\\\?\\";

bool sherpa_model_file_exists(const std::filesystem::path& p) {
    // The error_code overload reports failure without throwing, so a path that cannot be examined
    // counts as a missing file.
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path) {
    // The path is rebuilt from the repaired text even when there is no prefix to cut.
    const std::string text = shared::utf8_lossy(path.string());
    if (text.size() > 3 && text.starts_with(VERBATIM_PREFIX)) return std::filesystem::path(text.substr(4));
    return std::filesystem::path(text);
}

bool has_sense_voice_files(const std::filesystem::path& folder) {
    return sherpa_model_file_exists(folder / "model.onnx") && sherpa_model_file_exists(folder / "tokens.txt");
}

std::optional<std::string> result_text(const std::optional<std::string>& result_json) {
    if (!result_json) return std::nullopt;
    const auto parsed = ql::json::parse_or_discarded(*result_json);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto it = parsed.find("text");
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> SherpaOnnxEngine::recognize(std::span<const float> samples) const {
    std::optional<std::string> json;
    {
        // The mutex covers only the decode; its scope ends before the JSON is parsed, so parsing
        // does not hold up the next pass.
        std::lock_guard lock(recognizer_mutex_);
        json = recognizer_->decode(static_cast<std::int32_t>(ASR_SAMPLE_RATE), samples);
    }
    auto text = result_text(json);
    if (!text) return std::nullopt;
    // Blank text comes back as an empty string, which callers can tell apart from none.
    return std::string(shared::trim_unicode_whitespace(*text));
}

Result<std::shared_ptr<SherpaOnnxEngine>> create_sense_voice_recognizer(const std::filesystem::path& model_dir,
                                                                        const std::string& model_name,
                                                                        std::optional<std::string> language) {
    const auto dir = strip_verbatim_prefix(model_dir);
    const auto model = dir / "model.onnx";
    const auto tokens = dir / "tokens.txt";
    if (!sherpa_model_file_exists(model)) return Error{ErrorKind::NotFound, fmt::format("model.onnx not found at {}", model.string())};
    if (!sherpa_model_file_exists(tokens)) return Error{ErrorKind::NotFound, fmt::format("tokens.txt not found at {}", tokens.string())};

    if (!language) language = transcription::effective_asr_language();
    // An empty language passed in goes straight to "auto"; only a language of none consults the
    // effective one first.
    if (!language || language->empty()) language = "auto";

    auto runtime = platform::sherpa_onnx::load_default_runtime();
    if (!runtime) return std::move(runtime).error();
    platform::sherpa_onnx::SenseVoiceConfig config;
    config.model = platform::short_path_string(model);
    config.tokens = platform::short_path_string(tokens);
    config.language = *language;
    auto recognizer = (*runtime)->create_offline_recognizer(config);
    if (!recognizer) return Error{ErrorKind::Internal, "Failed to create OfflineRecognizer for SenseVoice"};

    log_info(LOG_TARGET, "SherpaOnnxEngine loaded: {} from {}", model_name, dir.string());
    return std::make_shared<SherpaOnnxEngine>(dir, model_name, std::move(recognizer));
}

}  // namespace ql::transcription
