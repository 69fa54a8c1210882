#pragma once
// Cutting a long recognised text into sentence groups of at most 200 characters, sharing
// the piece's time span among them by length.

#include <string>
#include <vector>

namespace ql::vad {

struct TimedText {
    std::string text;
    std::string speaker;  // copied unchanged into every piece
    double start_ms = 0.0;
    double end_ms = 0.0;
};

inline constexpr std::size_t MAX_TEXT_SEGMENT_CHARS = 200;

// At least one record. Characters are Unicode scalar values of the UTF-8 text.
std::vector<TimedText> split_long_text_segment(const TimedText& record);
// The re-transcription's name for the same cut.
inline std::vector<TimedText> split_long_segment_text(const TimedText& record) {
    return split_long_text_segment(record);
}

}  // namespace ql::vad
