/*
 * Finds the folders of local speech models and describes the four offered models as JSON records.
 * A lookup tries preferred names first and then scans the models folder, and a folder counts only
 * when the file check for its kind of model passes. The catalogue joins these lookups with the
 * engine slots and the remote endpoint setting to work out each status. No result is cached, so
 * every call looks at the disk again.
 */
#include "transcription/model_catalogue.h"

#include "shared/text_utils.h"
#include "transcription/engine_slots.h"
#include "model_download/models_directory.h"
#include "shared/remote_service.h"
#include "transcription/sherpa_onnx_engine.h"
#include "transcription/x_asr_engine.h"

namespace ql::transcription {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::vector<std::string> REMOTE_LANGUAGES = {"zh", "en", "yue", "ar", "de", "fr", "es", "pt", "id", "it",
                                                   "ko", "ru", "th", "vi", "ja", "tr", "hi", "ms", "nl", "sv",
                                                   "da", "fi", "pl", "cs", "fil", "fa", "el", "hu", "mk", "ro"};

bool is_dir(const fs::directory_entry& e) {
    // With the error code overload, an entry that cannot be examined counts as no folder instead
    // of throwing. A link to a folder counts as one.
    std::error_code ec;
    return e.is_directory(ec);
}

// The first sub-folder of `dir`, in listing order, for which `accept` holds.
template <class F>
std::optional<fs::path> first_in_listing(const fs::path& dir, F&& accept) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A missing or unreadable folder gives none, the same answer as a folder without a match.
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Directory order is unspecified, so when several folders qualify, callers must not rely
        // on which one comes back.
        if (is_dir(*it) && accept(it->path())) return it->path();
    }
    return std::nullopt;
}

std::optional<fs::path> find_sense_voice_in(const fs::path& models_dir, const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates)
        if (has_sense_voice_files(c)) return c;
    return first_in_listing(models_dir, [](const fs::path& p) { return has_sense_voice_files(p); });
}

ordered_json record(std::string_view name, std::string_view status, int size_mb, const std::vector<std::string>& languages,
                    std::string_view architecture, std::string_view description, bool punctuation, bool timestamps,
                    bool hotwords) {
    return ordered_json{{"name", name},
                        {"status", status},
                        {"size_mb", size_mb},
                        {"languages", languages},
                        {"architecture", architecture},
                        {"description", description},
                        {"has_punctuation", punctuation},
                        {"has_timestamps", timestamps},
                        {"has_hotwords", hotwords}};
}

}  // namespace

// The name is joined to the models folder, so "../x" or "a\b" could lead out of it and an empty
// name would mean the folder itself. Both separators are refused on every platform.
bool is_plain_path_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<fs::path> find_sense_voice_model_dir() {
    const auto models = model_download::current_models_dir();
    std::vector<fs::path> candidates;
    for (auto name : SENSE_VOICE_DIR_NAMES) candidates.push_back(models / name);
    return find_sense_voice_in(models, candidates);
}

// The name is a preference, not a demand: if "foo" holds no SenseVoice files but a sibling "bar"
// does, "bar" is returned. A name that is no plain component gets none, without a scan.
std::optional<fs::path> find_named_model_dir(const fs::path& models_dir, const std::string& name) {
    if (!is_plain_path_component(name)) return std::nullopt;
    return find_sense_voice_in(models_dir, {models_dir / name});
}

std::optional<fs::path> find_x_asr_model_dir() {
    const auto models = model_download::current_models_dir();
    // Prefixes form the outer loop, so a complete "-punct" folder wins even when a plain one is
    // listed earlier. The second prefix is also the start of the first, which is why the longer
    // one must stay in front.
    for (auto prefix : X_ASR_DIR_PREFIXES) {
        auto found = first_in_listing(models, [prefix](const fs::path& p) {
            // Only the start must match, so a folder with a further suffix is accepted too; one
            // without the transducer files is passed over and the scan goes on.
            return shared::utf8_lossy(p.filename().string()).starts_with(prefix) && has_transducer_files(p);
        });
        if (found) return found;
    }
    return std::nullopt;
}

std::vector<ordered_json> asr_model_catalogue() {
    // The folder is tested first, so an engine still in memory shows as "Missing" once its folder
    // is gone. "Loaded" means that the slot holds an engine; its model name is not compared.
    const char* sense_voice = !find_sense_voice_model_dir() ? "Missing" : loaded_sherpa_engine() ? "Loaded" : "Available";
    const char* remote = shared::remote_endpoint_configured() ? "Available" : "NotConfigured";
    const char* x_asr = !find_x_asr_model_dir() ? "Missing" : is_x_asr_loaded() ? "Loaded" : "Available";

    std::vector<ordered_json> out;
    out.push_back(record("sense-voice", sense_voice, 350, {"zh", "en", "ja", "ko", "yue"},
                         "AED (SenseVoice, sherpa-onnx)", "多语言识别，内置自动标点、情感识别、语种检测", true, true,
                         false));
    auto remote_record = record("qwen3-asr-remote", remote, 0, REMOTE_LANGUAGES, "Qwen3-ASR 1.7B (Remote vLLM)",
                                "远程局域网 ASR，29种语言+方言，高精度大模型", true, true, true);
    // Added after record(), which writes only the fields common to all four. The sense-voice
    // record has no `is_remote` at all, so readers must allow for its absence.
    remote_record["is_remote"] = true;
    remote_record["hidden"] = true;
    out.push_back(std::move(remote_record));
    auto streaming = record("qwen3-asr-remote-streaming", remote, 0, REMOTE_LANGUAGES,
                            "Qwen3-ASR 1.7B (Remote vLLM Streaming)", "远程局域网 ASR 流式版，逐字输出，首字延迟更低",
                            true, true, true);
    streaming["is_remote"] = true;
    out.push_back(std::move(streaming));
    auto x = record("r-aro-480ms", x_asr, 0, {"zh", "en"}, "R-ARO Zipformer2 480ms",
                    "R-ARO Zipformer2 流式识别，480ms chunk，低延迟（本机原生运行）", true, false, false);
    x["is_remote"] = false;
    out.push_back(std::move(x));
    return out;
}

}  // namespace ql::transcription
