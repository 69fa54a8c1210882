/*
 * Runs audio pipelines on threads of their own and passes each from a pending stage to a current
 * one. begin fills the pending fields, wait_ready moves them into sender_, thread_ and end_, and
 * stop empties those again. Manager and pipeline thread share one TaskEnd, whose flags change
 * under its mutex and wake waiters through its condition variable. Threads that outlast their turn
 * are parked in ending_ and joined later. The manager's own fields have no lock, so calls that
 * change them must not overlap.
 */
#include "audio_pipeline/audio_pipeline_manager.h"

#include "common/log.h"
#include "runtime/named_thread.h"

namespace ql::audio_pipeline {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::pipeline";
}

AudioPipelineManager::~AudioPipelineManager() {
    sender_.reset();
    pending_sender_.reset();
    // A pipeline ends once its input closes or it is asked to stop; each flushes first.
    for (auto* t : {&thread_, &pending_thread_}) t->request_stop();
    // All threads are asked to stop before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& e : ending_) e.thread.request_stop();
    for (auto* t : {&thread_, &pending_thread_})
        if (t->joinable()) t->join();
    for (auto& e : ending_) e.thread.join();
}

void AudioPipelineManager::leave_to_end(std::jthread thread, std::shared_ptr<TaskEnd> end) {
    join_ended();
    ending_.push_back(Ending{std::move(thread), std::move(end)});
}

void AudioPipelineManager::join_ended() {
    std::erase_if(ending_, [](Ending& e) {
        {
            // The lock is released before the join and before erase_if destroys the entry, which
            // may hold the last reference to this mutex.
            std::lock_guard lock(e.end->mutex);
            if (!e.end->done) return false;
        }
        e.thread.join();  // past its last step
        return true;
    });
}

Result<void> AudioPipelineManager::start(PipelineConfig config) {
    begin(std::move(config));
    return wait_ready();
}

void AudioPipelineManager::begin(PipelineConfig config) {
    log_info(LOG_TARGET, "🎙️ Starting pipeline with device info:");
    log_info(LOG_TARGET, "   Microphone: '{}' ({})", config.microphone.name, to_string(config.microphone.kind));
    log_info(LOG_TARGET, "   System Audio: '{}' ({})", config.system.name, to_string(config.system.kind));
    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    // Has to come before config is moved into the thread's closure below.
    if (config.recording_state) config.recording_state->set_audio_sender(tx);

    // The pipeline, its detector session above all, is built on its own thread, so the
    // caller can open the capture streams meanwhile; what arrives before it runs waits in
    // the input channel.
    auto end = std::make_shared<TaskEnd>();
    pending_thread_ = runtime::spawn_named_thread(
        "audio-pipeline", [config = std::move(config), rx = std::move(rx), end](std::stop_token stop) mutable {
            std::unique_ptr<AudioPipeline> p;
            std::optional<Error> not_built;
            try {
                auto pipeline = AudioPipeline::create(std::move(config));
                if (pipeline) p = std::move(*pipeline);
                else not_built = std::move(pipeline).error();
            } catch (const std::exception& e) {
                not_built = Error{ErrorKind::Internal, fmt::format("VAD processor creation failed: {}", e.what())};
            } catch (...) {
                not_built = Error{ErrorKind::Internal, "VAD processor creation failed: unknown panic"};
            }
            {
                std::lock_guard lock(end->mutex);
                // A failed build sets done and leaves running false; wait_ready accepts either
                // flag, so it wakes in both cases.
                if (not_built) {
                    end->not_built = std::move(not_built);
                    end->done = true;
                } else {
                    end->running = true;
                }
            }
            end->cv.notify_all();
            if (!p) return;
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
                // failure is stored in the same locked step as done, so a waiter that sees done
                // can rely on the reason being there too.
                std::lock_guard lock(end->mutex);
                end->done = true;
                end->failure = std::move(failure);
            }
            end->cv.notify_all();
        });
    pending_end_ = std::move(end);
    pending_sender_.emplace(std::move(tx));
}

Result<void> AudioPipelineManager::wait_ready() {
    if (!pending_end_) return {};
    // All three are moved out before the wait: if the build failed, the new sender is dropped on
    // return and the current pipeline's fields stay untouched. A repeated call finds pending_end_
    // null and succeeds at once.
    auto end = std::move(pending_end_);
    auto next = std::move(pending_thread_);
    auto tx = std::exchange(pending_sender_, std::nullopt);
    std::optional<Error> not_built;
    {
        std::unique_lock lock(end->mutex);
        end->cv.wait(lock, [&] { return end->running || end->done; });
        not_built = std::move(end->not_built);
    }
    if (not_built) {
        next.join();  // it has nothing left to do
        return std::move(*not_built);
    }
    // The earlier pipeline ends when its input closes.
    if (thread_.joinable()) leave_to_end(std::move(thread_), std::move(end_));
    thread_ = std::move(next);
    end_ = std::move(end);
    sender_ = std::move(tx);
    log_info(LOG_TARGET, "Audio pipeline manager started with mixed audio recording");
    return {};
}

bool AudioPipelineManager::TaskEnd::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return done; });
}

Result<void> AudioPipelineManager::stop() {
    // The sender goes first, since the wait below counts on the input closing. A pipeline begun
    // but not yet passed through wait_ready is not touched here.
    sender_.reset();
    if (!thread_.joinable()) return {};
    auto end = std::move(end_);
    // With the default limits this waits up to 5000 ms, and the second wait up to 2000 ms more, so
    // about 7 s at worst.
    if (!end->wait_for(stop_wait_)) {
        log_error(LOG_TARGET, "Pipeline task failed: {}",
                  fmt::format("input still open {} ms after stop (a sender is still held); cancelling",
                              stop_wait_.count()));
        thread_.request_stop();
        if (!end->wait_for(cancel_wait_)) {
            log_error(LOG_TARGET, "Pipeline task failed: {}",
                      fmt::format("not ended {} ms after cancelling; left to finish on its own", cancel_wait_.count()));
            // Once moved from, thread_ is no longer joinable: running() turns false and a further
            // stop returns at once, even while that pipeline is still working.
            leave_to_end(std::move(thread_), std::move(end));
            return {};
        }
    }
    thread_.join();
    join_ended();
    // Read without the mutex because the thread, its only writer, has been joined.
    if (end->failure) log_error(LOG_TARGET, "Pipeline task failed: {}", *end->failure);
    return {};
}

Result<void> AudioPipelineManager::force_flush() {
    log_info(LOG_TARGET, "🚀 Force flushing pipeline - processing ALL accumulated audio immediately");
    if (sender_) {
        if (auto sent = sender_->send(audio::make_flush_signal(0)); !sent) {
            log_warn(LOG_TARGET, "Failed to send flush signal: {}", "channel closed");
        } else {
            log_info(LOG_TARGET, "📤 Sent flush signal to pipeline");
            // The pauses, 20 ms here and 10 ms after the extra signals, give the pipeline thread
            // time to take them before stop drops the sender. If the first send fails, both are
            // skipped.
            std::this_thread::sleep_for(FIRST_FLUSH_WAIT);
            for (std::uint64_t n : {0u, 1u, 2u}) (void)sender_->send(audio::make_flush_signal(n));
            log_info(LOG_TARGET, "📤 Sent additional flush signals for reliability");
            std::this_thread::sleep_for(LAST_FLUSH_WAIT);
        }
    }
    return stop();
}

}  // namespace ql::audio_pipeline
