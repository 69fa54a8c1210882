#pragma once
// The language-model helper process: one long-lived child for the whole application,
// behind one lock, speaking JSON lines over its standard streams. Local summaries and the
// translation engine send it generate requests; stopping it ends any request in progress.
//
// `init_llama_sidecar` and `emit_model_loading` (the `model-loading` event) live in
// llama_sidecar/llama_helper_manager.h and llama_sidecar/model_loading_events.h.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "llama_sidecar/llama_generate_request.h"

namespace ql::llama_sidecar {

// The helper's file names: "llama-helper-x86_64-unknown-linux-gnu" and "llama-helper".
std::string llama_helper_long_name();
std::string llama_helper_short_name();

// The first existing file among: <private lib dir>/<long> (an installed tree), <exe dir>/<long>,
// <exe dir>/binaries/<long> (the build tree), <exe dir>/<short>.
// None when none exists: a moved program looks only beside itself.
std::optional<std::filesystem::path> locate_llama_helper();
// The first entry with the exact extension ".gguf" in <current models dir>/<folder>, in
// listing order; none when the folder cannot be listed or holds none. Opens no file.
std::optional<std::filesystem::path> find_gguf_model(const std::string& model_folder_name);

using TokenCallback = std::function<void(const std::string& text)>;

// Runs one request: waits for the helper lock, starts the helper at `helper_path` when
// none runs, writes the request and reads replies until "response" or "error". Token
// replies go to `on_token` (when given) on the calling thread. Blocking, with no time
// limit: only stop_llama_helper ends a helper that never answers. The error is the text
// the page sees (ErrorKind::Process).
Result<std::string> llama_generate(const std::filesystem::path& helper_path, const LlamaGenerateRequest& request,
                                   const TokenCallback& on_token = {});

// Kills the helper at once (also mid-request, whose caller then gets the unexpected-exit
// error), waits for the helper lock, drops the process and reports a resident model as
// "unloaded"/"manual".
void stop_llama_helper();
// The exit-time stop: never waits. A helper busy with a request is left alone; an idle one
// gets the shutdown line and is killed. No event.
void shutdown_llama_helper();

// How long the exit watchers sleep between looks at an idle helper.
inline constexpr std::chrono::seconds EXIT_WATCH_INTERVAL{2};

}  // namespace ql::llama_sidecar
