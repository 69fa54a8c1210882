/*
 * Keeps at most one pending partial job under a mutex, with a generation counter that rises at
 * each accepted submission and each clear, so that older work can be recognised as outdated.
 */
#include "translation/partial_translation.h"

#include "dispatch/app_handle.h"
#include "runtime/tasks.h"
#include "translation/live_queue_state.h"
#include "translation/translation_plan.h"
#include "translation/translation_settings.h"
#include "translation/unicode_scan.h"

namespace ql::translation {

void submit_partial_translation(dispatch::AppHandle& app, const std::string& text, std::uint64_t sequence_id,
                                std::optional<std::string>) {
    auto& s = live_state();
    if (!s.enabled.load()) return;
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return;
    if (!plan_translation(trimmed, current_target_lang())) return;
    const std::uint64_t generation = s.partial_generation.fetch_add(1) + 1;
    {
        std::lock_guard lock(s.partial_m);
        s.partial = PartialTranslationJob{std::string(trimmed), sequence_id, generation};
    }
    // The job is stored before this test, so a worker started here finds it. exchange returns the
    // previous value, so of several callers only the one that saw false starts a worker.
    if (!s.partial_running.exchange(true)) {
        runtime::EventBus* bus = &app.events();
        runtime::spawn_blocking([bus] { partial_translation_worker(bus); });
    }
}

void clear_partial_translation() {
    auto& s = live_state();
    s.partial_generation.fetch_add(1);
    std::lock_guard lock(s.partial_m);
    s.partial.reset();
}

}  // namespace ql::translation
