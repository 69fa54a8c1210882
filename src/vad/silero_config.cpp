/*
 * Checks a session's settings before use and formats them as one line of text.
 */
#include "vad/silero_config.h"

#include <fmt/format.h>

namespace ql::vad {

Result<void> validate(const SileroConfig& c) {
    // Both rates give whole samples per millisecond (8 and 16) and whole 30 ms frames (240 and
    // 480), which SileroSession's integer arithmetic relies on.
    if (c.sample_rate != 8000 && c.sample_rate != 16000)
        return Error{ErrorKind::InvalidInput, "Unsupported sample rate, use 8000 or 16000!"};
    // SileroSession casts these counts to unsigned 64-bit, where -1 would become a huge duration.
    // Zero is accepted.
    if (c.pre_speech_pad.count() < 0 || c.post_speech_pad.count() < 0 || c.redemption_time.count() < 0 ||
        c.min_speech_time.count() < 0)
        return Error{ErrorKind::InvalidInput, "VAD durations must not be negative"};
    return {};
}

std::string to_string(const SileroConfig& c) {
    return fmt::format("sample_rate={}Hz, positive={}, negative={}, pre_pad={}ms, post_pad={}ms, "
                       "redemption={}ms, min_speech={}ms",
                       c.sample_rate, c.positive_speech_threshold, c.negative_speech_threshold,
                       c.pre_speech_pad.count(), c.post_speech_pad.count(), c.redemption_time.count(),
                       c.min_speech_time.count());
}

}  // namespace ql::vad
