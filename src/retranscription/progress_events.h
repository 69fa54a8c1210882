#pragma once
// What a retranscription job tells the pages while it runs: `retranscription-progress`
// (stage, percentage, remaining time, chunk counts) and `retranscription-partial` (the text
// of a finished chunk), and the heartbeat that keeps the progress moving while an engine
// works on one chunk. Failed emissions are dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/message.h"
#include "retranscription/progress_tracker.h"
#include "runtime/events.h"

namespace ql::retranscription {

inline constexpr std::chrono::milliseconds HEARTBEAT_PERIOD{400};

// The emitter's view of one job.
struct JobEvents {
    runtime::EventBus& bus;
    std::string meeting_id;
    std::shared_ptr<ProgressTracker> tracker;
};

// Percentage, then elapsed, then (not for "complete") the remaining estimate, null when ≤ 0.
void emit_retranscription_progress(const JobEvents& job, std::string_view stage, double fraction,
                                   std::string_view message, std::optional<std::uint64_t> chunks_total = std::nullopt,
                                   std::optional<std::uint64_t> chunks_processed = std::nullopt);
// The same with the message's key beside it ("messageKey").
void emit_retranscription_progress(const JobEvents& job, std::string_view stage, double fraction,
                                   const Message& message, std::optional<std::uint64_t> chunks_total = std::nullopt,
                                   std::optional<std::uint64_t> chunks_processed = std::nullopt);
void emit_retranscription_partial(const JobEvents& job, std::uint64_t chunk_index, std::uint64_t chunks_total,
                                  std::string_view text, double start_ms, double end_ms);

// The stage fraction after `waited` seconds of a chunk expected to take `expected` seconds:
// linear to 0.95 at the expected time, then creeping towards 0.99.
double heartbeat_fraction(double waited, double expected);
// "<label>（第 i+1/n 段 · 已等待 Ns）", as a key and as its text.
Message heartbeat_key(std::string_view label, std::uint64_t chunk_index, std::uint64_t chunks, double waited);
std::string heartbeat_message(std::string_view label, std::uint64_t chunk_index, std::uint64_t chunks,
                              double waited);

// Emits "transcribing" progress for one chunk at once and then every period until stopped.
// Owns its thread; stop() (or destruction) ends it without a further event.
class ChunkHeartbeat {
public:
    ChunkHeartbeat(JobEvents job, std::uint64_t chunk_index, std::uint64_t chunks, double chunk_audio_seconds,
                   std::string label, std::chrono::milliseconds period = HEARTBEAT_PERIOD);
    ~ChunkHeartbeat();
    ChunkHeartbeat(const ChunkHeartbeat&) = delete;
    ChunkHeartbeat& operator=(const ChunkHeartbeat&) = delete;

    // Blocks until the ticker thread has ended.
    void stop();

private:
    void run();

    JobEvents job_;
    std::uint64_t index_;
    std::uint64_t chunks_;
    double audio_seconds_;
    std::string label_;
    std::chrono::milliseconds period_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace ql::retranscription
