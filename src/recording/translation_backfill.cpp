/*
 * Queues segments without a final translation again and waits for the queue, round after round.
 * Each round of backfill_translations asks the services afresh what is missing, so progress is
 * judged by that count and not by how wait_for_drain ended.
 */
#include "recording/translation_backfill.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.h"
#include "recording/shutdown_progress.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";

std::string id_list(const SequencedTexts& pairs) {
    std::vector<std::uint64_t> ids;
    ids.reserve(pairs.size());
    for (const auto& p : pairs) ids.push_back(p.first);
    return fmt::format("[{}]", fmt::join(ids, ", "));
}

}  // namespace

DrainEnd wait_for_drain(const StopServices& services, runtime::TimePoint deadline,
                        std::optional<runtime::TimePoint> budget) {
    const auto& clock = *services.clock;
    for (;;) {
        // Asked before the time checks, so a queue already drained counts as Drained even past the
        // budget.
        if (services.wait_for_final_translations(std::chrono::milliseconds(0))) return DrainEnd::Drained;
        const auto now = clock.now();
        if (budget && now >= *budget) return DrainEnd::BudgetSpent;
        if (now >= deadline) return DrainEnd::TimedOut;
        // The sleep is cut to the nearer limit, so a long poll interval doesn't overshoot it.
        auto next = std::min(now + services.limits.drain_poll, deadline);
        if (budget) next = std::min(next, *budget);
        sleep_on_clock(clock, next);
    }
}

bool backfill_translations(dispatch::AppHandle& app, const SequencedTexts& segments, const StopServices& services,
                           runtime::TimePoint budget) {
    const auto& clock = *services.clock;
    // The maximum lets the first round pass the no-progress check below.
    std::size_t previous = std::numeric_limits<std::size_t>::max();
    for (int round = 1; round <= BACKFILL_ROUNDS; ++round) {
        if (clock.now() >= budget) return false;
        const auto missing = services.segments_missing_final_translation(segments);
        const std::size_t n = missing.size();
        if (n == 0) {
            if (round > 1) log_info(LOG_TARGET, "✅ 补译完成，全部段落已有定稿译文");
            return true;
        }
        // With 5 missing, then 3, then 3 again, round 3 stops here and logs round 2 as the one
        // without progress.
        if (n >= previous) {
            log_warn(LOG_TARGET, "⚠️ 补译第 {} 轮后无进展，仍缺定稿译文的段落 seq={}（这些段落的历史记录将没有译文）",
                     round - 1, id_list(missing));
            // True means only that the budget did not run out; segments may still be missing.
            return true;
        }
        log_info(LOG_TARGET, "🔄 停止录音：{} 个段落缺失定稿译文，重新入队补译（第 {}/{} 轮）", n, round,
                 BACKFILL_ROUNDS);
        for (const auto& [id, text] : missing) services.submit_final_translation(app, text, id);
        switch (wait_for_drain(services, clock.now() + services.limits.drain, budget)) {
            case DrainEnd::BudgetSpent: return false;
            // A timed-out round is not final: the next one counts again what is missing.
            case DrainEnd::TimedOut: log_warn(LOG_TARGET, "⏱️ 补译第 {} 轮排空等待超时（20s）", round); break;
            case DrainEnd::Drained: break;
        }
        previous = n;
    }
    // The loop counts at the start of a round, so the last round's result is seen only here.
    const auto missing = services.segments_missing_final_translation(segments);
    if (missing.empty())
        log_info(LOG_TARGET, "✅ 补译完成，全部段落已有定稿译文");
    else
        log_warn(LOG_TARGET, "⚠️ 补译已达轮数上限（{} 轮），仍缺定稿译文的段落 seq={}（这些段落的历史记录将没有译文）",
                 BACKFILL_ROUNDS, id_list(missing));
    return true;
}

}  // namespace ql::recording
