#include "translation/final_translation_queue.h"

#include "dispatch/app_handle.h"
#include "runtime/tasks.h"
#include "translation/live_queue_state.h"
#include "translation/translation_plan.h"
#include "translation/translation_settings.h"
#include "translation/unicode_scan.h"

namespace ql::translation {

void submit_final_translation(dispatch::AppHandle& app, const std::string& text, std::uint64_t sequence_id,
                              std::optional<std::string>) {
    auto& s = live_state();
    if (!s.enabled.load()) return;
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return;
    // The plan only decides whether the line is queued; the worker plans it again.
    if (!plan_translation(trimmed, current_target_lang())) return;
    {
        std::lock_guard lock(s.queue_m);
        s.queue.push_back({std::string(trimmed), sequence_id, s.epoch});
    }
    {
        std::lock_guard lock(s.submitted_m);
        s.submitted.insert(sequence_id);
    }
    if (s.enabled.load() && !s.final_running.exchange(true)) {
        runtime::EventBus* bus = &app.events();
        // The worker waits on the network and on local engines: the blocking pool.
        runtime::spawn_blocking([bus] { final_translation_worker(bus); });
    }
}

}  // namespace ql::translation
