#pragma once
// The handle of one recording's pipeline: starts it on its own thread and ends it, with or
// without flush signals. Empty before start and after stop.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_pipeline/audio_pipeline.h"

namespace ql::audio_pipeline {

class AudioPipelineManager {
public:
    // How long a stop waits for the pipeline to drain its input and end, and then, once it
    // has been cancelled, for it to flush and end.
    static constexpr std::chrono::milliseconds STOP_WAIT{5000};
    static constexpr std::chrono::milliseconds CANCEL_WAIT{2000};

    AudioPipelineManager() = default;
    AudioPipelineManager(std::chrono::milliseconds stop_wait, std::chrono::milliseconds cancel_wait)
        : stop_wait_(stop_wait), cancel_wait_(cancel_wait) {}
    // Drops the senders, asks every pipeline it started to stop and joins their threads.
    ~AudioPipelineManager();
    AudioPipelineManager(const AudioPipelineManager&) = delete;
    AudioPipelineManager& operator=(const AudioPipelineManager&) = delete;

    // Creates the input channel, installs one sender in the recording state and keeps one,
    // and starts the pipeline. A running pipeline is not stopped: it ends when its own input
    // closes. Fails with "VAD processor creation failed: {}". The same as begin, then
    // wait_ready.
    Result<void> start(PipelineConfig config);
    // The first half of start: makes the input, installs the senders and starts the thread
    // that builds the pipeline and then runs it; returns at once, so a caller can open its
    // capture streams while the detector's session is built.
    void begin(PipelineConfig config);
    // The second half: waits until the pipeline begun last takes input and makes it the
    // manager's pipeline (an earlier one ends when its own input closes, and its thread is
    // joined once it has), or answers why it could not be built, leaving the manager as it
    // was. Nothing begun: success.
    Result<void> wait_ready();

    // Drops the manager's sender and waits for the pipeline to end. A pipeline that failed is
    // logged ("Pipeline task failed: {}") and still counts as stopped. The wait is bounded: a
    // pipeline whose input stays open (a sender still held elsewhere) is cancelled after
    // STOP_WAIT, so it flushes and ends; one that does not end within CANCEL_WAIT either is
    // left to finish on its own (the manager joins it once it has, or at its destruction).
    // Either way stop returns.
    Result<void> stop();

    // Flush signals so open speech is sent on, then stop.
    Result<void> force_flush();

    bool running() const { return thread_.joinable(); }
    // Sends into the input as capture does (tests and the probe without a recording state).
    std::optional<runtime::Sender<audio::AudioChunk>> input_sender() const { return sender_; }

    static void replace_consumer(ConsumerSlot& slot, runtime::Sender<audio::AudioChunk> sender) {
        audio_pipeline::replace_consumer(slot, std::move(sender));
    }
    static void detach_consumer(ConsumerSlot& slot) { audio_pipeline::detach_consumer(slot); }
    static void set_consumer_gone_hook(ConsumerSlot& slot, std::function<void()> hook) {
        audio_pipeline::set_consumer_gone_hook(slot, std::move(hook));
    }
    // The recording control's name for installing the consumer-gone hook.
    static void attach_consumer(ConsumerSlot& slot, std::function<void()> hook) {
        audio_pipeline::set_consumer_gone_hook(slot, std::move(hook));
    }

    static constexpr std::chrono::milliseconds FIRST_FLUSH_WAIT{20};
    static constexpr std::chrono::milliseconds LAST_FLUSH_WAIT{10};

private:
    // How the pipeline thread ended; written by that thread, read by stop.
    struct TaskEnd {
        std::mutex mutex;
        std::condition_variable cv;
        bool running = false;  // built, about to take its first input
        bool done = false;
        std::optional<Error> not_built;
        std::optional<std::string> failure;
        bool wait_for(std::chrono::milliseconds limit);
    };

    std::chrono::milliseconds stop_wait_ = STOP_WAIT;
    std::chrono::milliseconds cancel_wait_ = CANCEL_WAIT;
    std::optional<runtime::Sender<audio::AudioChunk>> sender_;
    std::jthread thread_;
    std::shared_ptr<TaskEnd> end_;
    // Begun and not yet waited for.
    std::optional<runtime::Sender<audio::AudioChunk>> pending_sender_;
    std::jthread pending_thread_;
    std::shared_ptr<TaskEnd> pending_end_;
    // Pipelines left to end on their own: replaced by a later start, or not ended by a stop.
    struct Ending {
        std::jthread thread;
        std::shared_ptr<TaskEnd> end;
    };
    std::vector<Ending> ending_;
    void leave_to_end(std::jthread thread, std::shared_ptr<TaskEnd> end);
    void join_ended();
};

}  // namespace ql::audio_pipeline
