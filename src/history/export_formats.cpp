/*
 * Builds each transcript form as one string, in a single pass over the segments in the order
 * given, without sorting, merging or dropping them. Plain text and Markdown share short_clock and
 * name the speakers; SubRip uses subtitle_clock and leaves the speakers out. In all three a
 * translation follows its text on a line of its own.
 */
#include "history/export_formats.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/time_format.h"
#include "history/unicode_text.h"
#include "shared/file_texts.h"

namespace ql::history {
namespace {

constexpr std::int64_t HOUR_MS = 3'600'000;
// A subtitle without an end stays on screen this long.
constexpr std::int64_t DEFAULT_SUBTITLE_MS = 2000;

// Present when it holds something besides white space; then written unchanged.
bool has_translation(const TranscriptSegmentRow& s) { return !is_blank(s.translation); }
// A speaker of blanks is still a speaker; only the empty text is none.
bool has_speaker(const TranscriptSegmentRow& s) { return s.speaker && !s.speaker->empty(); }

std::int64_t plus_saturated(std::int64_t a, std::int64_t b) {
    // Signed overflow is undefined, so the limit is tested before adding. This needs b >= 0, as
    // with DEFAULT_SUBTITLE_MS; a negative b would overflow the subtraction itself.
    if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

}  // namespace

std::string short_clock(std::int64_t ms) {
    const std::int64_t t = std::max<std::int64_t>(ms, 0);
    const std::int64_t secs = t / 1000;
    const std::int64_t minutes = (secs % 3600) / 60;
    const std::int64_t seconds = secs % 60;
    // 3,725,000 ms is 3725 s: hour 1, minute 125 / 60 = 2, second 5, so "01:02:05". Fractions are
    // cut, not rounded: 65,999 ms gives "01:05".
    if (ms >= HOUR_MS) return fmt::format("{:02}:{:02}:{:02}", t / HOUR_MS, minutes, seconds);
    return fmt::format("{:02}:{:02}", minutes, seconds);
}

std::string subtitle_clock(std::int64_t ms) {
    const std::int64_t t = std::max<std::int64_t>(ms, 0);
    // 3,725,042 ms gives "01:02:05,042"; SubRip wants a comma before the milliseconds.
    return fmt::format("{:02}:{:02}:{:02},{:03}", t / HOUR_MS, (t % HOUR_MS) / 60'000, (t % 60'000) / 1000, t % 1000);
}

std::string export_txt(const Recording& recording, const std::vector<TranscriptSegmentRow>& segments) {
    std::string out = fmt::format("{}\n\n", recording.title);
    for (const auto& s : segments) {
        if (has_speaker(s)) out += fmt::format("[{}] {}: {}\n", short_clock(s.start_ms), *s.speaker, s.text);
        else out += fmt::format("[{}] {}\n", short_clock(s.start_ms), s.text);
        if (has_translation(s)) out += fmt::format("  ↳ {}\n", s.translation);
    }
    return out;
}

std::string export_srt(const std::vector<TranscriptSegmentRow>& segments) {
    std::string out;
    std::size_t number = 0;
    for (const auto& s : segments) {
        // The default end is taken before the start is clamped: -500 ends at 1500.
        const std::int64_t end = s.end_ms ? *s.end_ms : plus_saturated(s.start_ms, DEFAULT_SUBTITLE_MS);
        const std::string body = has_translation(s) ? fmt::format("{}\n{}", s.text, s.translation) : s.text;
        // Cues count from 1, hence the increment before use. The empty line after the body is what
        // ends a cue in SubRip.
        out += fmt::format("{}\n{} --> {}\n{}\n\n", ++number, subtitle_clock(s.start_ms), subtitle_clock(end), body);
    }
    return out;
}

std::string export_markdown(const Recording& recording, const std::vector<TranscriptSegmentRow>& segments,
                            std::string_view lang) {
    const auto& texts = shared::file_texts(lang);
    const std::string created = time::format_utc(recording.created_at, "%Y-%m-%d %H:%M:%S");
    // A recording without a duration shows the word for unknown in the chosen language, not
    // "00:00".
    const std::string duration = recording.duration_ms ? short_clock(*recording.duration_ms) : texts.unknown;
    std::string out = fmt::format("# {}\n\n- {}{}{}\n- {}{}{}\n\n---\n\n", recording.title, texts.created, texts.colon,
                                  created, texts.duration, texts.colon, duration);
    for (const auto& s : segments) {
        if (has_speaker(s))
            out += fmt::format("- **[{}] {}**{}{}\n", short_clock(s.start_ms), *s.speaker, texts.colon, s.text);
        else out += fmt::format("- **[{}]** {}\n", short_clock(s.start_ms), s.text);
        // The two leading spaces keep the quote inside the list item above it; without them it
        // would end the list.
        if (has_translation(s)) out += fmt::format("  > {}\n", s.translation);
    }
    return out;
}

}  // namespace ql::history
