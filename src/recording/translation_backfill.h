#pragma once
// Before the final save, lines still lacking a final translation are queued again, in up to
// three rounds, each waiting for the queue to drain. Arrivals land in the translation cache,
// where the history write finds them. Only the log reports the outcome.

#include <optional>

#include "recording/stop_services.h"

namespace ql::recording {

inline constexpr int BACKFILL_ROUNDS = 3;

enum class DrainEnd { Drained, TimedOut, BudgetSpent };

// Looks at once and then every `limits.drain_poll` whether the final translations are
// drained, until `deadline` or, earlier, `budget` (instants on the services' clock).
DrainEnd wait_for_drain(const StopServices& services, runtime::TimePoint deadline,
                        std::optional<runtime::TimePoint> budget = std::nullopt);

// False when `budget` ran out first (queued jobs stay queued); the caller logs that.
bool backfill_translations(dispatch::AppHandle& app, const SequencedTexts& segments, const StopServices& services,
                           runtime::TimePoint budget);

}  // namespace ql::recording
