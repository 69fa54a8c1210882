/*
 * A first-in, first-out queue that drops its oldest chunk once over capacity, and on sending
 * removes a chunk only after the callback accepts it.
 */
#include "transcription/resend_buffer.h"

namespace ql::transcription {

void ResendBuffer::keep(audio::AudioChunk chunk) {
    chunks_.push_back(std::move(chunk));
    while (chunks_.size() > capacity_) chunks_.pop_front();
}

bool ResendBuffer::send_all(const std::function<bool(const audio::AudioChunk&)>& send) {
    while (!chunks_.empty()) {
        if (!send(chunks_.front())) return false;
        chunks_.pop_front();
    }
    return true;
}

}  // namespace ql::transcription
