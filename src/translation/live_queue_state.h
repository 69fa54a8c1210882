#pragma once
// The process-wide state of live translation that the submissions, the two workers, the
// reset and the stop sequence share. Each guarded object has its own lock, held for one
// step only and never together with another. Internal to src/translation.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/message.h"
#include "runtime/clock.h"
#include "runtime/events.h"

namespace ql::translation {

struct FinalTranslationJob {
    std::string text{};  // trimmed, never empty
    std::uint64_t sequence_id = 0;
    // The session the line belongs to: sequence ids restart at 0 every session, so a
    // result of an older epoch must not land under a new line of the same id.
    std::uint64_t epoch = 0;
};

struct PartialTranslationJob {
    std::string text{};
    std::uint64_t sequence_id = 0;
    std::uint64_t generation = 0;
};

// Time sources and throttles; tests shorten or replace them.
struct LiveTranslationConfig {
    const runtime::Clock* clock = nullptr;                 // stream throttle; null: system clock
    std::function<std::uint64_t()> unix_seconds{};         // warning throttle; empty: wall clock
    std::size_t stream_pieces = 8;                         // an update every this many pieces …
    std::chrono::milliseconds stream_interval{250};        // … or after this long
    std::uint64_t warning_interval_secs = 60;
};
void set_live_translation_config(LiveTranslationConfig config);
LiveTranslationConfig live_translation_config();

struct LiveQueueState {
    std::atomic<bool> enabled{false};

    std::mutex queue_m;
    std::deque<FinalTranslationJob> queue;
    std::uint64_t epoch = 0;  // under queue_m; read lock-free through current_epoch
    std::atomic<std::uint64_t> current_epoch{0};

    std::mutex submitted_m;
    std::set<std::uint64_t> submitted;

    std::mutex partial_m;
    std::optional<PartialTranslationJob> partial;
    std::atomic<std::uint64_t> partial_generation{0};

    std::atomic<bool> final_running{false};
    std::atomic<bool> partial_running{false};

    // Signalled whenever the final side may have gone idle.
    std::mutex idle_m;
    std::condition_variable idle_cv;

    std::uint64_t last_warning_secs = 0;  // written by the single final worker only
};
LiveQueueState& live_state();

// Wakes wait_for_final_translations to look again.
void notify_final_idle();
bool final_side_idle();

// The worker tasks, started by the submission that claimed the running flag.
void final_translation_worker(runtime::EventBus* bus);
void partial_translation_worker(runtime::EventBus* bus);

// `translation-warning` {message}, at most once per interval; a failed emit is ignored.
void emit_translation_warning(runtime::EventBus& bus, const Message& message);

}  // namespace ql::translation
