/*
 * Keeps one process-wide setting behind a reader-writer lock, so concurrent readers do not block
 * each other; nothing here changes its initial value.
 */
#include "audio/capture/backend_config.h"

#include <mutex>
#include <shared_mutex>

namespace ql::audio {

namespace {
std::shared_mutex g_backend_lock;
CaptureBackend g_backend = CaptureBackend::ScreenCaptureKit;
}  // namespace

const char* to_string(CaptureBackend) { return "ScreenCaptureKit"; }

CaptureBackend get_current_backend() {
    std::shared_lock lock(g_backend_lock);
    return g_backend;
}

}  // namespace ql::audio
