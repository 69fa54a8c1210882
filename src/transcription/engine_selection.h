#pragma once
// Which recognition engine the saved transcript choice means, and getting it ready before
// recognition starts. The kind decision is shared with live provider building, so the two
// can never disagree; a remote choice falls back to local SenseVoice while the remote
// service is switched off or has no address.

#include <string>

#include "common/result.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::transcription {

enum class EngineKind { LocalOffline, LocalStreaming, Remote };

// The saved provider and model, or "sherpaonnx"/"sense-voice" when they cannot be read
// (no database counts as unreadable). `found` tells which.
struct TranscriptChoice {
    std::string provider;
    std::string model;
    bool found = false;
};
TranscriptChoice read_transcript_choice(dispatch::AppHandle& app);

// "remote-qwen3-asr", or a model id beginning "qwen3-asr-remote".
bool is_remote_request(const std::string& provider, const std::string& model);

// The engine kind and the provider/model it runs with (the fallback replaces both).
struct EngineChoice {
    EngineKind kind = EngineKind::LocalOffline;
    std::string provider;
    std::string model;
};
// `remote_usable`: the master switch is on and an address is configured. Fails with the
// unsupported-provider text. Logs the fallback warning when it applies.
Result<EngineChoice> choose_engine_kind(std::string provider, std::string model, bool remote_usable);
// The same with the process-wide switch and address.
Result<EngineChoice> choose_engine_kind(const TranscriptChoice& choice);

// Loads a local model that is not loaded yet, or checks that the remote service answers
// (and, when it streams, that its channel opens). The error text is shown to the user as
// it stands. Blocks for loads and network checks.
Result<void> select_transcription_engine(dispatch::AppHandle& app);

// True when the check failed because the service refused the stored credential.
bool is_credential_refusal(const Error& error);

struct RemoteEndpointConfig {
    std::string endpoint;  // without trailing "/"
    std::string model;
    std::string language;  // empty: the service detects it
};
RemoteEndpointConfig build_remote_endpoint_config(std::string endpoint, std::string model, std::string language);

}  // namespace ql::transcription
