/*
 * Keeps one process-wide application handle that can be set and read from different threads.
 */
#include "llama_sidecar/llama_helper_manager.h"

#include <atomic>

namespace ql::llama_sidecar {
namespace {
std::atomic<dispatch::AppHandle*> g_app{nullptr};
}  // namespace

void init_llama_sidecar(dispatch::AppHandle& app) {
    dispatch::AppHandle* none = nullptr;
    // Swaps only while the pointer is null, so later calls change nothing.
    g_app.compare_exchange_strong(none, &app);
}

dispatch::AppHandle* llama_sidecar_app() { return g_app.load(); }

}  // namespace ql::llama_sidecar
