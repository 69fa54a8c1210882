#pragma once
// The audio a remote streaming session keeps through an outage, oldest first, for the next
// connection to send before the live audio.

#include <cstddef>
#include <deque>
#include <functional>

#include "audio/audio_chunk.h"

namespace ql::transcription {

class ResendBuffer {
public:
    explicit ResendBuffer(std::size_t capacity) : capacity_(capacity) {}

    // Keeps the chunk; past the capacity the oldest go.
    void keep(audio::AudioChunk chunk);
    // Sends the kept chunks in order; a chunk leaves only once `send` took it, so the one
    // whose send failed goes first next time. False when a send failed.
    bool send_all(const std::function<bool(const audio::AudioChunk&)>& send);

    std::size_t size() const { return chunks_.size(); }
    const std::deque<audio::AudioChunk>& chunks() const { return chunks_; }

private:
    std::size_t capacity_;
    std::deque<audio::AudioChunk> chunks_;
};

}  // namespace ql::transcription
