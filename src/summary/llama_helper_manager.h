#pragma once
// The local language-model helper process.

namespace ql::dispatch { class AppHandle; }

namespace ql::summary {

// Keeps the first application handle for the helper code's later events.
void init_llama_sidecar(dispatch::AppHandle& app);
// The handle init_llama_sidecar kept; nullptr before setup handed one over.
dispatch::AppHandle* llama_sidecar_app();

// Tells a running helper process to shut down and ends it; nothing when none runs.
// Write and termination errors are ignored.
void shutdown_llama_helper();

}  // namespace ql::summary
