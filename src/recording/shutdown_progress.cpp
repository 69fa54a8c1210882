/*
 * Builds and emits the `recording-shutdown-progress` events of a stop. Stage events go out on the
 * caller's thread, while a ticker thread reports elapsed seconds on the same channel during the
 * wait for transcripts. The two threads meet at `stopped_`, guarded by `mutex_`, with `wake_`
 * cutting a sleep short.
 */
#include "recording/shutdown_progress.h"

#include <fmt/format.h>

#include "dispatch/app_handle.h"
#include "runtime/named_thread.h"

namespace ql::recording {
namespace {

struct StageText {
    const char* stage;
    const char* message;
    unsigned progress;
};

// Complete leaves the switch for the last return, so the function has a result for a value outside
// the enumerators too.
StageText text_of(ShutdownStage stage) {
    switch (stage) {
        case ShutdownStage::StoppingAudio: return {"stopping_audio", "Stopping audio capture...", 20};
        case ShutdownStage::ProcessingTranscripts:
            return {"processing_transcripts", "Processing remaining transcript chunks...", 40};
        case ShutdownStage::UnloadingModel: return {"unloading_model", "Unloading speech recognition model...", 70};
        case ShutdownStage::Finalizing:
            return {"finalizing", "Finalizing recording and cleaning up resources...", 90};
        case ShutdownStage::Complete: break;
    }
    return {"complete", "Recording stopped successfully", 100};
}

}  // namespace

nlohmann::ordered_json shutdown_progress_payload(ShutdownStage stage) {
    const auto t = text_of(stage);
    nlohmann::ordered_json j;
    j["message"] = t.message;
    j["progress"] = t.progress;
    j["stage"] = t.stage;
    return j;
}

nlohmann::ordered_json shutdown_tick_payload(std::uint64_t elapsed_seconds) {
    nlohmann::ordered_json j;
    j["detailed"] = true;
    j["elapsed_seconds"] = elapsed_seconds;
    j["message"] = fmt::format("Processing transcripts... ({}s elapsed)", elapsed_seconds);
    // The same 40 as the ProcessingTranscripts stage, so ticks change the text and leave the
    // percentage where it is.
    j["progress"] = 40u;
    j["stage"] = "processing_transcripts";
    return j;
}

void emit_shutdown_stage(dispatch::AppHandle& app, ShutdownStage stage) {
    app.events().emit("recording-shutdown-progress", shutdown_progress_payload(stage));
}

ShutdownProgressTicker::ShutdownProgressTicker(dispatch::AppHandle& app, const runtime::Clock& clock,
                                               runtime::Duration period, runtime::TimePoint start)
    : clock_(&clock), period_(period), start_(start) {
    thread_ = runtime::spawn_named_thread("stop-progress", [this, &app] { report_shutdown_progress(app); });
}

ShutdownProgressTicker::~ShutdownProgressTicker() { stop(); }

// Setting the flag under the mutex keeps the wake-up from falling between the ticker's check and
// its sleep. The join comes after the lock is released, because the ticker needs the mutex to
// leave. A second call, such as the destructor's, finds nothing to join.
void ShutdownProgressTicker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ShutdownProgressTicker::report_shutdown_progress(dispatch::AppHandle& app) {
    auto wake_at = start_ + period_;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (clock_->wait_until(lock, wake_, wake_at, [this] { return stopped_; })) return;
        const auto now = clock_->now();
        // With a 1s period, a wake at 1.2s puts the next at 2.2s: late ticks are not caught up in
        // a burst.
        wake_at = now + period_;
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
        // Unlocked while receivers run, so stop() can set the flag meanwhile; the next wait sees
        // it.
        lock.unlock();
        app.events().emit("recording-shutdown-progress",
                          shutdown_tick_payload(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0))));
        lock.lock();
    }
}

void sleep_on_clock(const runtime::Clock& clock, runtime::TimePoint until) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    clock.wait_until(lock, cv, until, [] { return false; });
}

}  // namespace ql::recording
