/*
 * Loads a streaming transducer model from a folder into a shareable engine.
 * create_x_asr_recognizer confirms that the model files exist before it loads the runtime, so an
 * incomplete folder fails early with the file's name; has_transducer_files makes the same check as
 * a plain yes or no.
 */
#include "transcription/x_asr_engine.h"

#include <fmt/format.h>

#include "common/log.h"
#include "platform/process/short_path.h"
#include "transcription/sherpa_onnx_engine.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::sherpa_onnx_engine::engine";
// Both checks walk this list in order, so with several files missing the error names the first one
// listed.
constexpr const char* TRANSDUCER_FILES[] = {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"};

// The error_code overload does not throw on a file system error; a path that cannot be examined
// then counts as missing.
bool x_asr_model_file_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

bool has_transducer_files(const std::filesystem::path& folder) {
    for (const char* file : TRANSDUCER_FILES)
        if (!x_asr_model_file_exists(folder / file)) return false;
    return true;
}

Result<std::shared_ptr<XAsrOnlineEngine>> create_x_asr_recognizer(const std::filesystem::path& model_dir,
                                                                  const std::string& name) {
    const auto dir = strip_verbatim_prefix(model_dir);
    for (const char* file : TRANSDUCER_FILES) {
        const auto path = dir / file;
        if (!x_asr_model_file_exists(path)) return Error{ErrorKind::NotFound, fmt::format("{} not found at {}", file, path.string())};
    }

    auto runtime = platform::sherpa_onnx::load_default_runtime();
    if (!runtime) return std::move(runtime).error();
    platform::sherpa_onnx::TransducerConfig config;
    config.encoder = platform::short_path_string(dir / "encoder.onnx");
    config.decoder = platform::short_path_string(dir / "decoder.onnx");
    config.joiner = platform::short_path_string(dir / "joiner.onnx");
    config.tokens = platform::short_path_string(dir / "tokens.txt");
    config.num_threads = X_ASR_NUM_THREADS;
    auto recognizer = (*runtime)->create_online_recognizer(config);
    // A null recogniser carries no reason of its own, hence the fixed message.
    if (!recognizer) return Error{ErrorKind::Internal, "Failed to create OnlineRecognizer for R-ARO"};

    log_info(LOG_TARGET, "XAsrOnlineEngine loaded: {} from {} ({} threads)", name, dir.string(), X_ASR_NUM_THREADS);
    return std::make_shared<XAsrOnlineEngine>(XAsrOnlineEngine{name, std::move(recognizer), ASR_SAMPLE_RATE});
}

}  // namespace ql::transcription
