/*
 * Builds the progress and partial-text events of a retranscription job and runs the ticker that
 * repeats progress while a chunk is being recognised. Both public progress overloads and the
 * ticker go through one function, which asks the shared tracker for percentage, elapsed time and
 * remaining time. The ticker runs on its own thread, and a flag guarded by a mutex, together with
 * a condition variable, ends it promptly.
 */
#include "retranscription/progress_events.h"

#include <cmath>

#include <fmt/format.h>

#include "common/keyed_error.h"
#include "common/message_keys.h"
#include "runtime/panic.h"
#include "shared/event_payloads.h"

namespace ql::retranscription {
namespace {

// done_fraction: the part of the stage that is done, for the percentage; time_fraction: the
// part of its expected time that has passed, for the remaining estimate.
void emit_stage_progress(const JobEvents& job, std::string_view stage, double done_fraction, double time_fraction,
                         std::string_view message, std::optional<std::uint64_t> chunks_total,
                         std::optional<std::uint64_t> chunks_processed, const Message* key = nullptr) {
    shared::RetranscriptionProgress p;
    p.meeting_id = job.meeting_id;
    p.stage = stage;
    p.progress_percentage = job.tracker->percent_for_stage(stage, done_fraction);
    p.message = message;
    p.elapsed_seconds = job.tracker->elapsed_secs();
    if (stage != "complete") {
        const double remaining = job.tracker->remaining_for_stage(stage, time_fraction);
        // The negated comparison lets NaN through while leaving the field unset for zero and
        // negative values; a plain `remaining > 0` would drop NaN as well.
        if (!(remaining <= 0)) p.estimated_remaining_seconds = remaining;  // NaN travels as null
    }
    p.chunks_total = chunks_total;
    p.chunks_processed = chunks_processed;
    nlohmann::ordered_json j = p;
    // The key is added after the payload has been converted, so events without one carry no
    // "messageKey" entry at all.
    if (key) j["messageKey"] = message_json(*key);
    job.bus.emit("retranscription-progress", j);
}

}  // namespace

void emit_retranscription_progress(const JobEvents& job, std::string_view stage, double fraction,
                                   std::string_view message, std::optional<std::uint64_t> chunks_total,
                                   std::optional<std::uint64_t> chunks_processed) {
    emit_stage_progress(job, stage, fraction, fraction, message, chunks_total, chunks_processed);
}

void emit_retranscription_progress(const JobEvents& job, std::string_view stage, double fraction,
                                   const Message& message, std::optional<std::uint64_t> chunks_total,
                                   std::optional<std::uint64_t> chunks_processed) {
    // The text still fills the ordinary message field, so a receiver that ignores the key has
    // something to show.
    emit_stage_progress(job, stage, fraction, fraction, message.text, chunks_total, chunks_processed, &message);
}

void emit_retranscription_partial(const JobEvents& job, std::uint64_t chunk_index, std::uint64_t chunks_total,
                                  std::string_view text, double start_ms, double end_ms) {
    nlohmann::ordered_json j =
        shared::RetranscriptionChunk{job.meeting_id, chunk_index, chunks_total, std::string(text), start_ms, end_ms};
    job.bus.emit("retranscription-partial", j);
}

// With 4 s expected, 2 s of waiting gives 0.475, 4 s gives 0.95 and 8 s about 0.975. The two
// branches meet at 0.95, so the value never jumps back, and `expected` must be above zero.
double heartbeat_fraction(double waited, double expected) {
    const double x = waited / expected;
    if (x <= 1.0) return 0.95 * x;
    return 0.95 + 0.04 * (1.0 - std::exp(-(x - 1.0)));
}

// The index counts from zero and is shown from one, so index 2 of 5 reads as 3 of 5. Seconds are
// rounded to whole numbers.
Message heartbeat_key(std::string_view label, std::uint64_t chunk_index, std::uint64_t chunks, double waited) {
    return keyed_message(message_keys::CHUNK_WAITING, {{"label", std::string(label)},
                                                       {"n", std::to_string(chunk_index + 1)},
                                                       {"total", std::to_string(chunks)},
                                                       {"s", fmt::format("{:.0f}", waited)}});
}

std::string heartbeat_message(std::string_view label, std::uint64_t chunk_index, std::uint64_t chunks,
                              double waited) {
    return heartbeat_key(label, chunk_index, chunks, waited).text;
}

// The thread starts inside the initializer list and uses the other members at once. It is declared
// last in the class, so the mutex, the condition variable and the flag exist before it runs;
// moving it up would break that.
ChunkHeartbeat::ChunkHeartbeat(JobEvents job, std::uint64_t chunk_index, std::uint64_t chunks,
                               double chunk_audio_seconds, std::string label, std::chrono::milliseconds period)
    : job_(std::move(job)),
      index_(chunk_index),
      chunks_(chunks),
      audio_seconds_(chunk_audio_seconds),
      label_(std::move(label)),
      period_(period),
      thread_([this] { runtime::run_guarded("retranscription heartbeat", [this] { run(); }); }) {}

ChunkHeartbeat::~ChunkHeartbeat() { stop(); }

// Setting the flag under the mutex keeps the wake-up from slipping in between the ticker's check
// and its wait. An emission already under way is finished before the join returns. A second call
// finds nothing to join, and a call from the ticker's own thread skips the join, which would
// otherwise wait for itself.
void ChunkHeartbeat::stop() {
    {
        std::lock_guard lock(m_);
        stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ChunkHeartbeat::run() {
    const runtime::Clock& clock = job_.tracker->clock();
    const auto start = clock.now();
    const double expected = job_.tracker->expected_chunk_seconds(audio_seconds_);
    auto next_tick = start;  // the first tick is due at once
    std::unique_lock lock(m_);
    while (true) {
        // The stop flag is tested before waiting, so a heartbeat stopped before its first tick
        // emits nothing.
        if (clock.wait_until(lock, cv_, next_tick, [this] { return stopped_; })) return;
        next_tick += period_;  // late ticks come in a burst, as an interval timer delivers them
        // The mutex is free while the event goes out, so stop() can set its flag without waiting
        // for the receivers.
        lock.unlock();
        const double waited = std::chrono::duration<double>(clock.now() - start).count();
        // Waiting is not progress: the percentage counts the parts that came back, and the time
        // waited shows in the message and the remaining estimate only.
        const Message message = heartbeat_key(label_, index_, chunks_, waited);
        // The zero-based index doubles as the number of chunks before this one: while index 2 is
        // running, 2 chunks are reported as processed.
        emit_stage_progress(job_, "transcribing", 0.0, heartbeat_fraction(waited, expected), message.text, chunks_, index_,
                            &message);
        lock.lock();
    }
}

}  // namespace ql::retranscription
