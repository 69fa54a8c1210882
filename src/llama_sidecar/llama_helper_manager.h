#pragma once
// The application handle that the language-model helper's events go out through; the
// helper process itself lives in llama_sidecar/.

namespace ql::dispatch { class AppHandle; }

namespace ql::llama_sidecar {

// Keeps the first application handle for the helper code's later events.
void init_llama_sidecar(dispatch::AppHandle& app);
// The handle init_llama_sidecar kept; nullptr before setup handed one over.
dispatch::AppHandle* llama_sidecar_app();

}  // namespace ql::llama_sidecar
