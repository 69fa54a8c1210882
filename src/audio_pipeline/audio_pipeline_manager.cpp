#include "audio_pipeline/audio_pipeline_manager.h"

#include "common/log.h"
#include "runtime/named_thread.h"

namespace ql::audio {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::pipeline";
}

AudioPipelineManager::~AudioPipelineManager() {
    sender_.reset();
    if (thread_.joinable()) thread_.detach();
}

Result<void> AudioPipelineManager::start(PipelineConfig config) {
    log_info(LOG_TARGET, "🎙️ Starting pipeline with device info:");
    log_info(LOG_TARGET, "   Microphone: '{}' ({})", config.microphone.name, to_string(config.microphone.kind));
    log_info(LOG_TARGET, "   System Audio: '{}' ({})", config.system.name, to_string(config.system.kind));
    auto [tx, rx] = runtime::make_channel<AudioChunk>();
    if (config.recording_state) config.recording_state->set_audio_sender(tx);

    auto pipeline = AudioPipeline::create(std::move(config));
    if (!pipeline) return std::move(pipeline).error();

    auto end = std::make_shared<TaskEnd>();
    std::jthread next = runtime::spawn_named_thread(
        "audio-pipeline", [p = std::move(*pipeline), rx = std::move(rx), end](std::stop_token stop) mutable {
            std::optional<std::string> failure;
            try {
                p->run(std::move(rx), stop);
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "unknown panic";
            }
            p.reset();  // ends the statistics thread before this one reports done
            {
                std::lock_guard lock(end->mutex);
                end->done = true;
                end->failure = std::move(failure);
            }
            end->cv.notify_all();
        });
    if (thread_.joinable()) thread_.detach();  // the earlier pipeline ends when its input closes
    thread_ = std::move(next);
    end_ = std::move(end);
    sender_.emplace(std::move(tx));
    log_info(LOG_TARGET, "Audio pipeline manager started with mixed audio recording");
    return {};
}

bool AudioPipelineManager::TaskEnd::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return done; });
}

Result<void> AudioPipelineManager::stop() {
    sender_.reset();
    if (!thread_.joinable()) return {};
    auto end = std::move(end_);
    if (!end->wait_for(stop_wait_)) {
        log_error(LOG_TARGET, "Pipeline task failed: {}",
                  fmt::format("input still open {} ms after stop (a sender is still held); cancelling",
                              stop_wait_.count()));
        thread_.request_stop();
        if (!end->wait_for(cancel_wait_)) {
            log_error(LOG_TARGET, "Pipeline task failed: {}",
                      fmt::format("not ended {} ms after cancelling; left to finish on its own", cancel_wait_.count()));
            thread_.detach();
            return {};
        }
    }
    thread_.join();
    if (end->failure) log_error(LOG_TARGET, "Pipeline task failed: {}", *end->failure);
    return {};
}

Result<void> AudioPipelineManager::force_flush() {
    log_info(LOG_TARGET, "🚀 Force flushing pipeline - processing ALL accumulated audio immediately");
    if (sender_) {
        if (auto sent = sender_->send(make_flush_signal(0)); !sent) {
            log_warn(LOG_TARGET, "Failed to send flush signal: {}", "channel closed");
        } else {
            log_info(LOG_TARGET, "📤 Sent flush signal to pipeline");
            std::this_thread::sleep_for(FIRST_FLUSH_WAIT);
            for (std::uint64_t n : {0u, 1u, 2u}) (void)sender_->send(make_flush_signal(n));
            log_info(LOG_TARGET, "📤 Sent additional flush signals for reliability");
            std::this_thread::sleep_for(LAST_FLUSH_WAIT);
        }
    }
    return stop();
}

}  // namespace ql::audio
