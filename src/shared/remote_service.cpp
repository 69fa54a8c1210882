/*
 * Holds the remote-service settings in memory, works out the values in effect from them, and
 * mirrors them to a JSON file. Setters change memory first and then call persist(), which takes a
 * snapshot and rewrites the whole file; load_remote_asr_config goes the other way and fills memory
 * from the file. Getters read memory only, so the file must be loaded before they reflect an
 * earlier run. Each value has its own lock, and one further lock orders the file writes.
 */
#include "shared/remote_service.h"

#include <cstdlib>
#include <mutex>

#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "shared/text_utils.h"

namespace ql::shared {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::engine";
constexpr const char* CONFIG_FOLDER = "quorumlane";

// One remote-service text behind its own lock, held only for a copy or a replacement.
class Value {
public:
    std::string get() const {
        std::lock_guard lock(m_);
        return v_;
    }
    void set(std::string v) {
        std::lock_guard lock(m_);
        v_ = std::move(v);
    }

private:
    mutable std::mutex m_;
    std::string v_;
};

struct Config {
    Value endpoint, asr_model, asr_mode, asr_offline_model, translate_model, summary_model, tts_model;
    // Serialises persists: each takes its snapshot and replaces the file while holding it,
    // so the file always ends with the values of the last persist.
    std::mutex writer;
};

// Destroyed at the end of the process, once its readers and writers have stopped.
Config& config() {
    // Built on first use, which the language makes thread-safe, so no start-up order is needed.
    static Config c;
    return c;
}

Result<void> write_config_file(const RemoteAsrPersistedConfig& record) {
    auto path = remote_asr_config_path();
    if (!path) return std::move(path).error();
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // A directory that already exists is not an error here; ec is set only when the folder cannot
    // be created or examined.
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create config directory: {}", ec.message())};
    std::string bytes;
    // An exception while serialising becomes an Error, so callers that merely log a failed persist
    // do not have to catch.
    try {
        bytes = shared::write_remote_asr_config(record);
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, fmt::format("Failed to serialize remote ASR config: {}", e.what())};
    }
    if (auto w = platform_base::fs::write_file_atomic(*path, bytes); !w)
        return Error{ErrorKind::Io, fmt::format("Failed to write remote ASR config: {}", w.error().message)};
    log_info(LOG_TARGET, "Persisted remote ASR config to {}", path->string());
    return {};
}

// Snapshot of the stored values, the summary in effect under "summary_model".
Result<void> persist_locked() {
    auto& c = config();
    // Every getter locks its own value briefly while the caller holds the writer lock. No getter
    // takes the writer lock, so the two kinds of lock nest in one order only.
    const RemoteAsrPersistedConfig record{
        .endpoint = c.endpoint.get(),
        .model = c.asr_model.get(),
        .asr_mode = c.asr_mode.get(),
        .asr_offline_model = c.asr_offline_model.get(),
        .translate_model = c.translate_model.get(),
        .summary_model = remote_summary_model(),
        .tts_model = c.tts_model.get(),
    };
    return write_config_file(record);
}

Result<void> persist() {
    std::lock_guard lock(config().writer);
    return persist_locked();
}

}  // namespace

// The stored text as it is, empty when nothing was set; remote_endpoint() adds the default.
std::string remote_endpoint_setting() { return config().endpoint.get(); }

std::string remote_endpoint() {
    auto stored = remote_endpoint_setting();
    return stored.empty() ? std::string(DEFAULT_REMOTE_ENDPOINT) : stored;
}

// The built-in default counts as configured, so this is false only when both it and the stored
// value are empty.
bool remote_endpoint_configured() { return !remote_endpoint().empty(); }

// All trailing slashes are removed before the version segment is added, so "host//" and "host"
// both give "host/v1".
std::optional<std::string> remote_service_api_base() {
    std::string base = remote_endpoint();
    if (base.empty()) return std::nullopt;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/v1";
}

std::string remote_asr_mode() { return config().asr_mode.get(); }
std::string remote_asr_model() { return config().asr_model.get(); }
std::string remote_translate_model() { return config().translate_model.get(); }
std::string remote_tts_model() { return config().tts_model.get(); }

// An empty summary choice follows the translation model, as it stands at the time of the call.
std::string remote_summary_model() {
    auto summary = config().summary_model.get();
    return summary.empty() ? remote_translate_model() : summary;
}

// An explicit offline model wins. Otherwise the recognition model serves, unless its id marks it
// as streaming, in which case the result is empty: with no offline choice, "x" gives "x" and
// "x-realtime" gives "".
std::string remote_asr_offline_model() {
    auto offline = config().asr_offline_model.get();
    if (!offline.empty()) return offline;
    auto model = remote_asr_model();
    return is_streaming_model_id(model) ? std::string() : model;
}

// The first marker counts only at the end of the id, the second anywhere: "a-realtime-2" is not
// streaming, "a-streaming-2" is.
bool is_streaming_model_id(std::string_view model) {
    return model.ends_with("-realtime") || model.find("-streaming") != std::string_view::npos;
}

// A stored mode decides alone: any non-empty mode other than "streaming" means false, even for a
// model id ending in "-realtime". The id is consulted only when the mode is empty.
bool is_remote_streaming_asr() {
    const auto mode = remote_asr_mode();
    if (mode == "streaming") return true;
    if (!mode.empty()) return false;
    return is_streaming_model_id(remote_asr_model());
}

// The new endpoint is in effect at once; a failed write is only logged and leaves it in memory.
void set_remote_endpoint(std::string endpoint) {
    config().endpoint.set(std::move(endpoint));
    if (auto r = persist(); !r) log_warn(LOG_TARGET, "Failed to persist remote endpoint: {}", r.error().message);
}

void persist_remote_asr_config(std::string endpoint, std::string model) {
    config().endpoint.set(std::move(endpoint));
    config().asr_model.set(std::move(model));
    if (auto r = persist(); !r) log_warn(LOG_TARGET, "Failed to persist remote ASR config: {}", r.error().message);
}

// Absent members keep their stored values, while a present empty string clears one. All changes go
// out in a single file write, and they stay in memory even when that write fails and its error is
// returned.
Result<void> set_remote_model_choice(const RemoteModelChoice& choice) {
    auto& c = config();
    if (choice.asr) c.asr_model.set(*choice.asr);
    if (choice.asr_mode) c.asr_mode.set(*choice.asr_mode);
    if (choice.translate) c.translate_model.set(*choice.translate);
    if (choice.tts) c.tts_model.set(*choice.tts);
    if (choice.asr_offline) c.asr_offline_model.set(*choice.asr_offline);
    if (choice.summary) c.summary_model.set(*choice.summary);
    return persist();
}

// Returns true when the given id is the one in effect afterwards, whether it was already stored or
// has just been taken over. A failed save is logged and does not change the answer.
bool sync_explicit_remote_asr_model(std::string_view model) {
    const std::string explicit_id(shared::trim_unicode_whitespace(model));
    // These inputs name no particular model for this purpose, so the stored choice is left alone.
    if (explicit_id.empty() || explicit_id == "remote" || explicit_id.starts_with("qwen3-asr-remote")) return false;
    const auto stored = remote_asr_model();
    if (explicit_id == stored) return true;
    log_warn(LOG_TARGET,
             "远程 ASR 模型配置滞后：配置里是 '{}'，调用方显式指定 '{}' —— 以显式指定为准并同步持久化", stored,
             explicit_id);
    // Only asr is set in the choice, so the other models and the mode keep their values.
    if (auto r = set_remote_model_choice({.asr = explicit_id}); !r)
        log_warn(LOG_TARGET, "同步显式远程 ASR 模型失败: {}", r.error().message);
    return true;
}

Result<std::filesystem::path> remote_asr_config_path() {
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and HOME is
    // tried next. With HOME at /home/u the folder becomes /home/u/.config/quorumlane.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        return Error{ErrorKind::NotFound, "Could not determine config directory"};
    return base / CONFIG_FOLDER / REMOTE_ASR_CONFIG_FILE;
}

void load_remote_asr_config() {
    auto path = remote_asr_config_path();
    if (!path) return;
    std::error_code ec;
    // The error-code form does not throw; a path that cannot be examined is treated like a missing
    // file, and the values in memory stay.
    if (!std::filesystem::exists(*path, ec)) return;
    auto text = platform_base::fs::read_file(*path);
    if (!text) {
        log_warn(LOG_TARGET, "Failed to read remote config from {}: {}", path->string(), text.error().message);
        return;
    }
    auto record = shared::read_remote_asr_config(*text);
    if (!record) {
        log_warn(LOG_TARGET, "Failed to parse remote config from {}: {}", path->string(), record.error().message);
        return;
    }
    // Reached only once the whole record has been read, so a damaged file changes nothing. The
    // values are set directly, without persist(), so loading does not rewrite the file. Optional
    // members missing from the file arrive as "" and replace what was in memory.
    auto& c = config();
    c.endpoint.set(record->endpoint);
    c.asr_model.set(record->model);
    c.asr_mode.set(record->asr_mode);
    c.asr_offline_model.set(record->asr_offline_model);
    c.translate_model.set(record->translate_model);
    c.summary_model.set(record->summary_model);
    c.tts_model.set(record->tts_model);
    log_info(LOG_TARGET, "Loaded remote config from {}: {} (model: {})", path->string(), record->endpoint,
             record->model);
}

}  // namespace ql::shared
