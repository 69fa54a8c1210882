#pragma once
// The three text forms of a recording's transcript: plain text, SubRip and Markdown. Every
// line ends with "\n" alone; titles, speakers, texts and translations go in unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/repositories/recording.h"
#include "database/repositories/transcript_segment.h"

namespace ql::history {

using database::Recording;
using database::TranscriptSegmentRow;

// "mm:ss", or "hh:mm:ss" from one hour on (hours at least two digits); negative counts as 0.
std::string short_clock(std::int64_t ms);
// "hh:mm:ss,mmm"; negative counts as 0.
std::string subtitle_clock(std::int64_t ms);

std::string export_txt(const Recording& recording, const std::vector<TranscriptSegmentRow>& segments);
std::string export_srt(const std::vector<TranscriptSegmentRow>& segments);
// The labels are in `lang`, the interface language of the page (shared::file_texts).
std::string export_markdown(const Recording& recording, const std::vector<TranscriptSegmentRow>& segments,
                            std::string_view lang = {});

}  // namespace ql::history
