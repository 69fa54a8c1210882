#pragma once
// The handle of one recording's pipeline: starts it on its own thread and ends it, with or
// without flush signals. Empty before start and after stop.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "audio_pipeline/audio_pipeline.h"

namespace ql::audio {

class AudioPipelineManager {
public:
    AudioPipelineManager() = default;
    // Lets the thread go without waiting (it ends once its input closes) and drops the sender.
    ~AudioPipelineManager();
    AudioPipelineManager(const AudioPipelineManager&) = delete;
    AudioPipelineManager& operator=(const AudioPipelineManager&) = delete;

    // Creates the input channel, installs one sender in the recording state and keeps one,
    // and starts the pipeline. A running pipeline is not stopped: it ends when its own input
    // closes. Fails with "VAD processor creation failed: {}".
    Result<void> start(PipelineConfig config);

    // Drops the manager's sender and waits for the pipeline to end. A pipeline that failed is
    // logged ("Pipeline task failed: {}") and still counts as stopped.
    Result<void> stop();

    // Flush signals so open speech is sent on, then stop.
    Result<void> force_flush();

    bool running() const { return thread_.joinable(); }
    // Sends into the input as capture does (tests and the probe without a recording state).
    std::optional<runtime::Sender<AudioChunk>> input_sender() const { return sender_; }

    static void replace_consumer(ConsumerSlot& slot, runtime::Sender<AudioChunk> sender) {
        audio::replace_consumer(slot, std::move(sender));
    }
    static void detach_consumer(ConsumerSlot& slot) { audio::detach_consumer(slot); }
    static void set_consumer_gone_hook(ConsumerSlot& slot, std::function<void()> hook) {
        audio::set_consumer_gone_hook(slot, std::move(hook));
    }
    // The recording control's name for installing the consumer-gone hook.
    static void attach_consumer(ConsumerSlot& slot, std::function<void()> hook) {
        audio::set_consumer_gone_hook(slot, std::move(hook));
    }

    static constexpr std::chrono::milliseconds FIRST_FLUSH_WAIT{20};
    static constexpr std::chrono::milliseconds LAST_FLUSH_WAIT{10};

private:
    std::optional<runtime::Sender<AudioChunk>> sender_;
    std::jthread thread_;
    std::shared_ptr<std::atomic<bool>> failed_;
    std::shared_ptr<std::string> failure_;
};

}  // namespace ql::audio
