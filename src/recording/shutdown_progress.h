#pragma once
// What the pages hear while a recording stops: the five stage events and the ticker that
// keeps `recording-shutdown-progress` coming while the stop waits for transcription.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/clock.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::recording {

enum class ShutdownStage { StoppingAudio, ProcessingTranscripts, UnloadingModel, Finalizing, Complete };

// {"message", "progress", "stage"} for the stage.
nlohmann::ordered_json shutdown_progress_payload(ShutdownStage stage);
// {"detailed": true, "elapsed_seconds", "message", "progress": 40, "stage": "processing_transcripts"}.
nlohmann::ordered_json shutdown_tick_payload(std::uint64_t elapsed_seconds);

void emit_shutdown_stage(dispatch::AppHandle& app, ShutdownStage stage);

// report_shutdown_progress on a thread of its own: one tick per period on the clock, the
// first one period after `start`; each next sleep is measured from the instant the previous
// one ended. stop() (or destruction) ends it without a further tick. `app` must outlive it.
class ShutdownProgressTicker {
public:
    ShutdownProgressTicker(dispatch::AppHandle& app, const runtime::Clock& clock, runtime::Duration period,
                           runtime::TimePoint start);
    ~ShutdownProgressTicker();
    ShutdownProgressTicker(const ShutdownProgressTicker&) = delete;
    ShutdownProgressTicker& operator=(const ShutdownProgressTicker&) = delete;

    void stop();

private:
    void run(dispatch::AppHandle& app);

    const runtime::Clock* clock_;
    runtime::Duration period_;
    runtime::TimePoint start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::jthread thread_;
};

// Sleeps on the clock until `until`.
void sleep_on_clock(const runtime::Clock& clock, runtime::TimePoint until);

}  // namespace ql::recording
