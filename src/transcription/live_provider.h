#pragma once
// Building the provider that live transcription runs with, from the saved transcript choice
// and the remote-service configuration. The engine kind is decided exactly as engine
// selection decides it; a local model that is not loaded yet is loaded here.

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "transcription/transcription_provider.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::transcription {

// A loaded engine already in its slot is used whatever its model. A remote engine takes its
// model from the remote-service configuration; its reachability is not judged here (an
// unreachable service shows when recognition starts). Blocks for loads and probes; the
// error text is the one the live task reports.
Result<std::shared_ptr<TranscriptionProvider>> create_live_provider(dispatch::AppHandle& app);

// The language a streaming service is asked for: "" for none, blank or "auto".
std::string streaming_language(const std::optional<std::string>& language);

}  // namespace ql::transcription
