/*
 * Turns live translation on and off, waits for the final side to go idle, and picks out the lines
 * that still need a translation. Switching on also submits lines committed while it was off. The
 * wait and the selection let a caller finish outstanding work: wait first, then ask what the cache
 * still lacks.
 */
#include "translation/translation_switch.h"

#include <map>

#include "common/log.h"
#include "shared/predicates.h"
#include "translation/final_translation_queue.h"
#include "translation/live_queue_state.h"
#include "translation/translation_cache.h"
#include "translation/translation_plan.h"
#include "translation/translation_settings.h"
#include "translation/translation_state.h"
#include "translation/unicode_scan.h"

namespace ql::translation {
namespace {

constexpr const char* LOG_TARGET = "app_lib::translation";

}  // namespace

bool translation_enabled() { return live_state().enabled.load(); }

Result<void> set_translation_enabled(bool enabled, dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "Translation enabled: {}", enabled);
    // Raised before the back-fill: a worker that finds the switch off clears the queue, which
    // would throw the lines below away.
    live_state().enabled.exchange(enabled);
    if (!enabled) return {};
    std::size_t count = 0;
    for (const auto& [id, text] : shared::live_segments_for_translation()) {
        // An id counts as submitted even if its job failed, so toggling the switch does not send
        // that line again.
        if (was_submitted_for_translation(id)) continue;
        submit_final_translation(app, text, id);
        ++count;
    }
    if (count > 0) log_info(LOG_TARGET, "开启翻译：补译 {} 条已提交段落", count);
    return {};
}

bool wait_for_final_translations(std::chrono::milliseconds timeout) {
    auto& s = live_state();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(s.idle_m);
    // The predicate is checked again after a wake-up and at the deadline, so a spurious wake-up
    // does not end the wait.
    return s.idle_cv.wait_until(lock, deadline, [] { return final_side_idle(); });
}

std::vector<std::pair<std::uint64_t, std::string>> segments_lacking_translation(
    const std::vector<std::pair<std::uint64_t, std::string>>& segments) {
    if (!translation_enabled()) return {};
    const std::string target = current_target_lang();
    const std::map<std::uint64_t, std::string> cache = cached_translations();
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& pair : segments) {
        const std::string_view t = trim(pair.second);
        if (t.empty() || cache.contains(pair.first)) continue;
        // Uses the worker's own rule, so a line the worker would skip is not reported as lacking.
        if (plan_translation(t, target)) out.push_back(pair);
    }
    return out;
}

std::vector<std::pair<std::uint64_t, std::string>> segments_missing_final_translation(
    const std::vector<std::pair<std::uint64_t, std::string>>& segments) {
    return segments_lacking_translation(segments);
}

}  // namespace ql::translation
