#pragma once
// Where the pipeline delivers to the transcription consumer. The recording control swaps or
// detaches the consumer while the pipeline runs; one mutex guards the three fields and is
// held only for a non-blocking send or a swap.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/audio_chunk.h"
#include "runtime/channel.h"

namespace ql::audio_pipeline {

struct ConsumerSlot {
    std::mutex lock;
    std::optional<runtime::Sender<audio::AudioChunk>> sender;
    std::function<void()> on_gone;  // one-shot; called outside the lock
    bool consumer_gone = false;
};

// The recording control's name for the same slot.
using TranscriptionConsumerSlot = ConsumerSlot;

// Drops the old sender (its channel closes when that was the last), installs the new one and
// clears the gone flag; the hook stays.
void replace_consumer(ConsumerSlot& slot, runtime::Sender<audio::AudioChunk> sender);
// Drops the sender, marks the consumer gone; the hook stays and is not called.
void detach_consumer(ConsumerSlot& slot);
// Replaces the hook without calling the previous one.
void set_consumer_gone_hook(ConsumerSlot& slot, std::function<void()> hook);

// Sends when a consumer is there. The first send that finds the receiver gone logs a warning,
// marks the slot and calls the hook once (after the lock is released). True when delivered.
bool send_to_consumer(ConsumerSlot& slot, audio::AudioChunk chunk);

}  // namespace ql::audio_pipeline
