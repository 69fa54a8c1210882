#pragma once
// The sherpa-onnx runtime, loaded at run time from the lib folder beside the executable.
// Callers see plain C++ types: the library's config structs, dlopen and the C handles stay
// in the .cpp files beside this one.
//
// Ownership: every recogniser holds the loaded library, and every stream holds its
// recogniser, so a handle never outlives what it was made from. The library itself is
// never unloaded: it keeps static objects whose allocations live until the process ends.
//
// All calls are synchronous and may block for the length of a decode.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace ql::platform::sherpa_onnx {

// Overrides the library path (tests point it at a runtime of their own).
inline constexpr const char* RUNTIME_LIBRARY_ENV = "QL_SHERPA_ONNX_LIBRARY";
inline constexpr const char* RUNTIME_LIBRARY_NAME = "libsherpa-onnx-c-api.so";

// SenseVoice, offline. Every other field of the library's config is zero or null.
struct SenseVoiceConfig {
    std::string model;                 // model.onnx
    std::string tokens;                // tokens.txt
    std::string language = "auto";
    bool use_itn = true;
    std::int32_t num_threads = 2;
    std::string provider = "cpu";
    bool debug = false;
    std::int32_t sample_rate = 16000;
    std::int32_t feature_dim = 80;
    std::int32_t max_active_paths = 4;
    float lm_scale = 1.0f;
};

// Streaming transducer. Endpoint detection stays off: callers decide where lines end.
struct TransducerConfig {
    std::string encoder;
    std::string decoder;
    std::string joiner;
    std::string tokens;
    std::int32_t num_threads = 4;
    std::string provider = "cpu";
    bool debug = false;
    std::string model_type = "zipformer2";
    std::string modeling_unit = "cjkchar";
    std::string decoding_method = "greedy_search";
    std::int32_t sample_rate = 16000;
    std::int32_t feature_dim = 80;
};

class Runtime;
class OfflineRecognizer;
class OnlineRecognizer;

// The library at `path`, opened once per path and kept for the process. Fails with a text
// naming the path when it cannot be opened, lacks one of the calls used here, or is not
// version 1.13.8.
Result<std::shared_ptr<const Runtime>> load_runtime(const std::filesystem::path& path);
// The library named by QL_SHERPA_ONNX_LIBRARY when set, else the one in the lib folder
// beside the executable (the private library folder, then "<exe dir>/lib", then "<exe dir>").
Result<std::shared_ptr<const Runtime>> load_default_runtime();
// Where load_default_runtime looks.
std::filesystem::path default_runtime_path();

class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    std::string version() const;
    const std::filesystem::path& path() const { return path_; }

    // Null handle from the library (missing files, refused config): nullptr.
    std::shared_ptr<OfflineRecognizer> create_offline_recognizer(const SenseVoiceConfig& config) const;
    std::shared_ptr<OnlineRecognizer> create_online_recognizer(const TransducerConfig& config) const;

    struct Api;  // the bound calls
    const Api& api() const { return *api_; }

private:
    friend Result<std::shared_ptr<const Runtime>> load_runtime(const std::filesystem::path& path);
    Runtime(std::filesystem::path path, std::unique_ptr<Api> api);

    std::filesystem::path path_;
    std::unique_ptr<Api> api_;
};

// One offline recogniser. decode() is not thread-safe: callers run one at a time.
class OfflineRecognizer {
public:
    OfflineRecognizer(std::shared_ptr<const Runtime> runtime, const void* handle);
    ~OfflineRecognizer();
    OfflineRecognizer(const OfflineRecognizer&) = delete;
    OfflineRecognizer& operator=(const OfflineRecognizer&) = delete;

    // A fresh stream with all samples at `sample_rate`, decoded; the result JSON text, or
    // none when the library gives none.
    std::optional<std::string> decode(std::int32_t sample_rate, std::span<const float> samples) const;

private:
    std::shared_ptr<const Runtime> runtime_;
    const void* handle_;
};

class OnlineStream;

// One online recogniser; each user makes its own stream.
class OnlineRecognizer : public std::enable_shared_from_this<OnlineRecognizer> {
public:
    OnlineRecognizer(std::shared_ptr<const Runtime> runtime, const void* handle);
    ~OnlineRecognizer();
    OnlineRecognizer(const OnlineRecognizer&) = delete;
    OnlineRecognizer& operator=(const OnlineRecognizer&) = delete;

    // Fails when the library gives no stream.
    Result<std::unique_ptr<OnlineStream>> create_stream() const;

    const Runtime& runtime() const { return *runtime_; }
    const void* handle() const { return handle_; }

private:
    std::shared_ptr<const Runtime> runtime_;
    const void* handle_;
};

// A stream is used by one thread at a time.
class OnlineStream {
public:
    OnlineStream(std::shared_ptr<const OnlineRecognizer> recognizer, const void* handle);
    ~OnlineStream();
    OnlineStream(const OnlineStream&) = delete;
    OnlineStream& operator=(const OnlineStream&) = delete;

    // Feeds samples at `sample_rate`, then decodes while the stream is ready.
    void accept_waveform(std::int32_t sample_rate, std::span<const float> samples);
    // Marks the end of input, then decodes while the stream is ready.
    void input_finished();
    // Decodes while the stream is ready.
    void drain();
    // The current result JSON text, or none when the library gives none.
    std::optional<std::string> result_json() const;

private:
    std::shared_ptr<const OnlineRecognizer> recognizer_;
    const void* handle_;
};

}  // namespace ql::platform::sherpa_onnx
