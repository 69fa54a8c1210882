#pragma once
// The speech events of a Silero session, at most one per frame. Times are milliseconds since
// the first sample given to the session.

#include <cstdint>
#include <variant>
#include <vector>

namespace ql::vad {

struct SpeechStart {
    std::uint64_t timestamp_ms = 0;  // pre-speech padding already taken off
};

struct SpeechEnd {
    std::vector<float> samples;  // the speech with its padding on both sides
    std::uint64_t start_timestamp_ms = 0;
    std::uint64_t end_timestamp_ms = 0;  // post-speech padding included
};

using SpeechTransition = std::variant<SpeechStart, SpeechEnd>;

}  // namespace ql::vad
