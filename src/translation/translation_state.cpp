/*
 * Empties the live translation state, one part after another, and tells whether a sequence id was
 * submitted. Each lock is released before the next step, so no two are held together here.
 */
#include "translation/translation_state.h"

#include "translation/live_queue_state.h"
#include "translation/partial_translation.h"
#include "translation/translation_cache.h"

namespace ql::translation {

void reset_translation_state() {
    auto& s = live_state();
    {
        std::lock_guard lock(s.queue_m);
        s.queue.clear();
        // Raised under the same lock as the clearing, so a holder of queue_m cannot see one
        // without the other.
        s.epoch += 1;
        s.current_epoch.store(s.epoch);
    }
    notify_final_idle();
    {
        std::lock_guard lock(s.submitted_m);
        s.submitted.clear();
    }
    clear_translation_cache();
    clear_partial_translation();
}

bool was_submitted_for_translation(std::uint64_t sequence_id) {
    auto& s = live_state();
    std::lock_guard lock(s.submitted_m);
    return s.submitted.contains(sequence_id);
}

}  // namespace ql::translation
