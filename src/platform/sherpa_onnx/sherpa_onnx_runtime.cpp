/*
 * Opens a sherpa-onnx shared library at run time, binds its C calls into a table and wraps its
 * handles in objects that destroy them. load_runtime accepts a library once every symbol is found
 * and the version matches, then shares it by path. A recogniser holds its Runtime and an online
 * stream holds its recogniser, so a stream's handle goes before the recogniser's. Offline decoding
 * uses a fresh stream per call; an online stream takes audio in pieces and decodes what is ready
 * after each one.
 */
#include "platform/sherpa_onnx/sherpa_onnx_runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "platform/process/bundle_paths.h"
#include "platform/process/system_facts.h"
#include "platform/sherpa_onnx/sherpa_onnx_c_api.h"

namespace ql::platform::sherpa_onnx {

// Filled by bind_all and kept only when no symbol is missing, so the wrappers call through it
// without null checks. It has no destructor that closes the library.
struct Runtime::Api {
    void* library = nullptr;
    SoGetVersionStrFn get_version = nullptr;
    SoCreateOfflineRecognizerFn create_offline_recognizer = nullptr;
    SoDestroyOfflineRecognizerFn destroy_offline_recognizer = nullptr;
    SoCreateOfflineStreamFn create_offline_stream = nullptr;
    SoDestroyOfflineStreamFn destroy_offline_stream = nullptr;
    SoAcceptWaveformOfflineFn accept_waveform_offline = nullptr;
    SoDecodeOfflineStreamFn decode_offline_stream = nullptr;
    SoGetOfflineStreamResultAsJsonFn get_offline_result_json = nullptr;
    SoDestroyOfflineStreamResultJsonFn destroy_offline_result_json = nullptr;
    SoCreateOnlineRecognizerFn create_online_recognizer = nullptr;
    SoDestroyOnlineRecognizerFn destroy_online_recognizer = nullptr;
    SoCreateOnlineStreamFn create_online_stream = nullptr;
    SoDestroyOnlineStreamFn destroy_online_stream = nullptr;
    SoOnlineStreamAcceptWaveformFn online_accept_waveform = nullptr;
    SoIsOnlineStreamReadyFn is_online_stream_ready = nullptr;
    SoDecodeOnlineStreamFn decode_online_stream = nullptr;
    SoOnlineStreamInputFinishedFn online_input_finished = nullptr;
    SoGetOnlineStreamResultAsJsonFn get_online_result_json = nullptr;
    SoDestroyOnlineStreamResultJsonFn destroy_online_result_json = nullptr;
};

namespace {

constexpr const char* LOG_TARGET = "app_lib::sherpa_onnx_engine::runtime";

using ApiPtr = std::unique_ptr<Runtime::Api>;

// Keeps the first missing name and does not overwrite it later. The cast checks nothing: a
// function type that differs from the exported function compiles and goes wrong only when called.
template <class Fn>
bool bind(void* library, const char* name, Fn& out, std::string& missing) {
    out = reinterpret_cast<Fn>(dlsym(library, name));
    if (!out && missing.empty()) missing = name;
    return out != nullptr;
}

// The lookups go on after a failure, and the error names the first gap in the order below. With
// both CreateOnlineStream and DecodeOnlineStream absent, it names the former. On failure the
// library is left open for the caller to close.
Result<ApiPtr> bind_all(void* library) {
    auto api = std::make_unique<Runtime::Api>();
    api->library = library;
    std::string missing;
    bind(library, "SherpaOnnxGetVersionStr", api->get_version, missing);
    bind(library, "SherpaOnnxCreateOfflineRecognizer", api->create_offline_recognizer, missing);
    bind(library, "SherpaOnnxDestroyOfflineRecognizer", api->destroy_offline_recognizer, missing);
    bind(library, "SherpaOnnxCreateOfflineStream", api->create_offline_stream, missing);
    bind(library, "SherpaOnnxDestroyOfflineStream", api->destroy_offline_stream, missing);
    bind(library, "SherpaOnnxAcceptWaveformOffline", api->accept_waveform_offline, missing);
    bind(library, "SherpaOnnxDecodeOfflineStream", api->decode_offline_stream, missing);
    bind(library, "SherpaOnnxGetOfflineStreamResultAsJson", api->get_offline_result_json, missing);
    bind(library, "SherpaOnnxDestroyOfflineStreamResultJson", api->destroy_offline_result_json, missing);
    bind(library, "SherpaOnnxCreateOnlineRecognizer", api->create_online_recognizer, missing);
    bind(library, "SherpaOnnxDestroyOnlineRecognizer", api->destroy_online_recognizer, missing);
    bind(library, "SherpaOnnxCreateOnlineStream", api->create_online_stream, missing);
    bind(library, "SherpaOnnxDestroyOnlineStream", api->destroy_online_stream, missing);
    bind(library, "SherpaOnnxOnlineStreamAcceptWaveform", api->online_accept_waveform, missing);
    bind(library, "SherpaOnnxIsOnlineStreamReady", api->is_online_stream_ready, missing);
    bind(library, "SherpaOnnxDecodeOnlineStream", api->decode_online_stream, missing);
    bind(library, "SherpaOnnxOnlineStreamInputFinished", api->online_input_finished, missing);
    bind(library, "SherpaOnnxGetOnlineStreamResultAsJson", api->get_online_result_json, missing);
    bind(library, "SherpaOnnxDestroyOnlineStreamResultJson", api->destroy_online_result_json, missing);
    if (!missing.empty()) return Error{ErrorKind::Unsupported, fmt::format("missing symbol {}", missing)};
    return api;
}

// The library is never closed (see the header), so a cache entry lives for the process; the
// entries hold function pointers only, so freeing them at its end closes nothing.
std::mutex g_mutex;
// Call with g_mutex held. The key is the path text as given, so two spellings of one file make two
// entries.
std::map<std::string, std::shared_ptr<const Runtime>>& loaded() {
    static std::map<std::string, std::shared_ptr<const Runtime>> m;
    return m;
}

// Gives a stored handle its C type back. Nothing verifies it, so T must be the type the handle was
// created as.
template <class T>
const auto* typed(const void* p) {
    return static_cast<const T*>(p);
}

}  // namespace

Runtime::Runtime(std::filesystem::path path, std::unique_ptr<Api> api) : path_(std::move(path)), api_(std::move(api)) {}
// Defined here because deleting the Api needs its full definition.
Runtime::~Runtime() = default;

// A null from the library becomes an empty string, since building a std::string from null is
// undefined.
std::string Runtime::version() const {
    const char* v = api_->get_version();
    return v ? v : "";
}

// The lock is held through the whole load, so threads asking for the same path load it once; a
// slow load also holds up requests for other paths.
Result<std::shared_ptr<const Runtime>> load_runtime(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    // Only successes are stored, so a path that failed is tried again on the next call.
    if (auto it = loaded().find(path.string()); it != loaded().end()) return it->second;

    // RTLD_NOW resolves the library's function references here, so an unresolved one fails the
    // load instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Reading dlerror also clears it, so the text is fetched once and kept.
        const char* why = dlerror();
        return Error{ErrorKind::NotFound,
                     fmt::format("load sherpa-onnx runtime '{}': {}", path.string(), why ? why : "unknown error")};
    }
    auto api = bind_all(library);
    if (!api) {
        // bind_all leaves the handle to its caller, and on an error there is no table left that
        // could point into the library.
        dlclose(library);
        return Error{api.error().kind,
                     fmt::format("load sherpa-onnx runtime '{}': {}", path.string(), api.error().message)};
    }
    // This call takes no struct, so it can be made before the layout is known to match. No config
    // may be passed until the check below has succeeded.
    const char* v = (*api)->get_version();
    const std::string version = v ? v : "";
    // An exact text comparison: "1.13.8" passes, while "1.13.9" or an empty answer is refused.
    if (version != SHERPA_ONNX_EXPECTED_VERSION) {
        // Left open: a library may not survive being unloaded, and this one is not used.
        return Error{ErrorKind::Unsupported,
                     fmt::format("load sherpa-onnx runtime '{}': version {} is not the supported {}",
                                 path.string(), version.empty() ? "(none)" : version, SHERPA_ONNX_EXPECTED_VERSION)};
    }
    // A shared_ptr must own the Runtime, because the create methods call shared_from_this, which
    // throws without an owner.
    std::shared_ptr<const Runtime> runtime(new Runtime(path, std::move(*api)));
    loaded().emplace(path.string(), runtime);
    log_info(LOG_TARGET, "sherpa-onnx runtime {} loaded from {}", version, path.string());
    return runtime;
}

// A non-empty environment value wins and is not checked for existence, so a wrong one shows up as
// a load error and not as a silent fallback.
std::filesystem::path default_runtime_path() {
    if (auto env = env_utf8(RUNTIME_LIBRARY_ENV); env && !env->empty()) return *env;
    const auto exe = executable_path();
    // With no executable path there is no folder to look in. dlopen looks up a name without a
    // slash in the loader's search path.
    if (!exe) return RUNTIME_LIBRARY_NAME;
    const auto dir = exe->parent_path();
    // The first folder that has the file wins, so a copy in the private library folder hides one
    // beside the executable.
    for (const auto& candidate : {process::private_lib_dir_of(dir), dir / "lib", dir}) {
        // With an error code, a folder that cannot be examined counts as not having the file
        // instead of throwing.
        std::error_code ec;
        if (std::filesystem::exists(candidate / RUNTIME_LIBRARY_NAME, ec)) return candidate / RUNTIME_LIBRARY_NAME;
    }
    // Nothing was found, so the preferred place is returned and the load error will name it.
    return process::private_lib_dir_of(dir) / RUNTIME_LIBRARY_NAME;
}

Result<std::shared_ptr<const Runtime>> load_default_runtime() { return load_runtime(default_runtime_path()); }

// The config borrows the strings of c, which therefore have to stay alive until the create call
// returns. A null result means the library made no recogniser.
std::shared_ptr<OfflineRecognizer> Runtime::create_offline_recognizer(const SenseVoiceConfig& c) const {
    SoOfflineRecognizerConfig config;
    // Every field not set below becomes null or 0, which leaves the other model families empty.
    // Without it they would hold stray pointers.
    std::memset(&config, 0, sizeof config);
    config.feat_config = {c.sample_rate, c.feature_dim};
    auto& m = config.model_config;
    // Filled by position, so the values must follow the struct's field order.
    m.sense_voice = {c.model.c_str(), c.language.c_str(), c.use_itn ? 1 : 0};
    m.tokens = c.tokens.c_str();
    m.num_threads = c.num_threads;
    m.debug = c.debug ? 1 : 0;
    m.provider = c.provider.c_str();
    config.max_active_paths = c.max_active_paths;
    config.lm_config.scale = c.lm_scale;
    const auto* handle = api_->create_offline_recognizer(&config);
    if (!handle) return nullptr;
    return std::make_shared<OfflineRecognizer>(shared_from_this(), handle);
}

// Works like the offline version, with the transducer family filled in and the model type,
// modeling unit and decoding method passed as well.
std::shared_ptr<OnlineRecognizer> Runtime::create_online_recognizer(const TransducerConfig& c) const {
    SoOnlineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config = {c.sample_rate, c.feature_dim};
    auto& m = config.model_config;
    // Three strings in a row: a changed order would still compile and hand the library the wrong
    // model for each part.
    m.transducer = {c.encoder.c_str(), c.decoder.c_str(), c.joiner.c_str()};
    m.tokens = c.tokens.c_str();
    m.num_threads = c.num_threads;
    m.provider = c.provider.c_str();
    m.debug = c.debug ? 1 : 0;
    m.model_type = c.model_type.c_str();
    m.modeling_unit = c.modeling_unit.c_str();
    config.decoding_method = c.decoding_method.c_str();
    config.enable_endpoint = 0;
    const auto* handle = api_->create_online_recognizer(&config);
    if (!handle) return nullptr;
    return std::make_shared<OnlineRecognizer>(shared_from_this(), handle);
}

// ---- offline ---------------------------------------------------------------------------

OfflineRecognizer::OfflineRecognizer(std::shared_ptr<const Runtime> runtime, const void* handle)
    : runtime_(std::move(runtime)), handle_(handle) {}

// The body runs before runtime_ is released, so the function table is still there for the call.
OfflineRecognizer::~OfflineRecognizer() {
    runtime_->api().destroy_offline_recognizer(typed<SherpaOnnxOfflineRecognizer>(handle_));
}

// Each call has its own stream, so no audio carries over from one call to the next. Returns
// nullopt when the library gives no stream or no JSON.
std::optional<std::string> OfflineRecognizer::decode(std::int32_t sample_rate, std::span<const float> samples) const {
    const auto& api = runtime_->api();
    const auto* recognizer = typed<SherpaOnnxOfflineRecognizer>(handle_);
    const auto* stream = api.create_offline_stream(recognizer);
    if (!stream) return std::nullopt;
    // The count goes over as int32_t, so one span may hold at most 2147483647 samples.
    api.accept_waveform_offline(stream, sample_rate, samples.data(), static_cast<std::int32_t>(samples.size()));
    api.decode_offline_stream(recognizer, stream);
    std::optional<std::string> out;
    if (const char* json = api.get_offline_result_json(stream)) {
        // The text belongs to the library, so it is copied before being given back.
        out = std::string(json);
        api.destroy_offline_result_json(json);
    }
    api.destroy_offline_stream(stream);
    return out;
}

// ---- online ----------------------------------------------------------------------------

OnlineRecognizer::OnlineRecognizer(std::shared_ptr<const Runtime> runtime, const void* handle)
    : runtime_(std::move(runtime)), handle_(handle) {}

// Streams share ownership of their recogniser, so this runs only after the last of them is gone.
OnlineRecognizer::~OnlineRecognizer() {
    runtime_->api().destroy_online_recognizer(typed<SherpaOnnxOnlineRecognizer>(handle_));
}

// The stream keeps this recogniser alive through shared_from_this, so the recogniser itself must
// be owned by a shared_ptr.
Result<std::unique_ptr<OnlineStream>> OnlineRecognizer::create_stream() const {
    const auto* stream = runtime_->api().create_online_stream(typed<SherpaOnnxOnlineRecognizer>(handle_));
    if (!stream) return Error{ErrorKind::Internal, "Failed to create online stream"};
    return std::make_unique<OnlineStream>(shared_from_this(), stream);
}

OnlineStream::OnlineStream(std::shared_ptr<const OnlineRecognizer> recognizer, const void* handle)
    : recognizer_(std::move(recognizer)), handle_(handle) {}

// recognizer_ is released after this body, which keeps the recogniser alive while its stream is
// destroyed.
OnlineStream::~OnlineStream() {
    recognizer_->runtime().api().destroy_online_stream(typed<SherpaOnnxOnlineStream>(handle_));
}

// Decodes on the calling thread before returning. Audio too short for another step stays in the
// stream until more arrives or input_finished is called.
void OnlineStream::accept_waveform(std::int32_t sample_rate, std::span<const float> samples) {
    recognizer_->runtime().api().online_accept_waveform(typed<SherpaOnnxOnlineStream>(handle_), sample_rate,
                                                        samples.data(), static_cast<std::int32_t>(samples.size()));
    drain();
}

// Marking the end can make leftover audio ready, so a last drain is needed for result_json to
// include it.
void OnlineStream::input_finished() {
    recognizer_->runtime().api().online_input_finished(typed<SherpaOnnxOnlineStream>(handle_));
    drain();
}

// The library decides when to stop: answers of 1, 1 and 0 give two decode steps. It may also run
// none.
void OnlineStream::drain() {
    const auto& api = recognizer_->runtime().api();
    const auto* recognizer = typed<SherpaOnnxOnlineRecognizer>(recognizer_->handle());
    const auto* stream = typed<SherpaOnnxOnlineStream>(handle_);
    while (api.is_online_stream_ready(recognizer, stream) != 0) api.decode_online_stream(recognizer, stream);
}

// Reads the result as decoded so far and decodes nothing itself, so it can be called between
// pieces of audio.
std::optional<std::string> OnlineStream::result_json() const {
    const auto& api = recognizer_->runtime().api();
    const char* json = api.get_online_result_json(typed<SherpaOnnxOnlineRecognizer>(recognizer_->handle()),
                                                  typed<SherpaOnnxOnlineStream>(handle_));
    if (!json) return std::nullopt;
    std::string out(json);
    api.destroy_online_result_json(json);
    return out;
}

}  // namespace ql::platform::sherpa_onnx
