#pragma once
// The local language-model helper process.

namespace ql::summary {

// Tells a running helper process to shut down and ends it; nothing when none runs.
// Write and termination errors are ignored.
void shutdown_llama_helper();

}  // namespace ql::summary
