/*
 * Hands audio chunks to a consumer that can be swapped or detached between sends. All functions
 * work on the slot's fields under its mutex, while replaced values and the hook are dealt with
 * after it is released.
 */
#include "audio_pipeline/consumer_slot.h"

#include "common/log.h"

namespace ql::audio_pipeline {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::pipeline";
}

void replace_consumer(ConsumerSlot& slot, runtime::Sender<audio::AudioChunk> sender) {
    // Declared outside the locked block so the old sender is destroyed, and its channel perhaps
    // closed, after the mutex is free.
    std::optional<runtime::Sender<audio::AudioChunk>> old;
    {
        std::lock_guard lock(slot.lock);
        old = std::exchange(slot.sender, std::move(sender));
        slot.consumer_gone = false;
    }
}

void detach_consumer(ConsumerSlot& slot) {
    std::optional<runtime::Sender<audio::AudioChunk>> old;
    {
        std::lock_guard lock(slot.lock);
        old = std::exchange(slot.sender, std::nullopt);
        // Later sends return false early, with no warning and no hook call, until replace_consumer
        // clears the flag.
        slot.consumer_gone = true;
    }
}

void set_consumer_gone_hook(ConsumerSlot& slot, std::function<void()> hook) {
    std::function<void()> old;
    {
        std::lock_guard lock(slot.lock);
        old = std::exchange(slot.on_gone, std::move(hook));
    }
}

bool send_to_consumer(ConsumerSlot& slot, audio::AudioChunk chunk) {
    std::function<void()> hook;
    {
        std::lock_guard lock(slot.lock);
        if (slot.consumer_gone || !slot.sender) return false;
        auto sent = slot.sender->send(std::move(chunk));
        if (sent) return true;
        log_warn(LOG_TARGET, "Transcription consumer gone, stop feeding (further chunks skipped): {}", "channel closed");
        slot.consumer_gone = true;
        // Taken out under the lock, so one caller gets it, and run after unlocking, so it may
        // itself call replace_consumer or detach_consumer without deadlock. A later consumer needs
        // a new hook set.
        hook = std::exchange(slot.on_gone, nullptr);
    }
    if (hook) hook();
    return false;
}

}  // namespace ql::audio_pipeline
