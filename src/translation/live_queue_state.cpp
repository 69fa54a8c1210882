/*
 * Holds the process-wide live-translation state and its replaceable configuration, and tells
 * whether the final side has work left.
 */
#include "translation/live_queue_state.h"

namespace ql::translation {
namespace {

std::mutex live_queue_config_mutex;
LiveTranslationConfig& live_queue_stored_config() {
    static LiveTranslationConfig c;
    return c;
}

}  // namespace

void set_live_translation_config(LiveTranslationConfig config) {
    std::lock_guard lock(live_queue_config_mutex);
    live_queue_stored_config() = std::move(config);
}

// Returns a copy made under the lock, so a caller's settings stay consistent while another thread
// replaces them.
LiveTranslationConfig live_translation_config() {
    std::lock_guard lock(live_queue_config_mutex);
    return live_queue_stored_config();
}

LiveQueueState& live_state() {
    static LiveQueueState s;
    return s;
}

bool final_side_idle() {
    auto& s = live_state();
    bool empty;
    {
        std::lock_guard lock(s.queue_m);
        empty = s.queue.empty();
    }
    // An empty queue is not enough, as the worker may still be running.
    return empty && !s.final_running.load();
}

void notify_final_idle() {
    auto& s = live_state();
    // Taking the lock orders the notification after a waiter's check of the predicate.
    { std::lock_guard lock(s.idle_m); }
    s.idle_cv.notify_all();
}

}  // namespace ql::translation
