/*
 * Holds the transcript of a running recording as two vectors that move in step, the segments and
 * their rendered JSON entries. store and fill_translations render an entry again as soon as its
 * segment changes, because file_text joins the entries and does not look at the segments.
 */
#include "recording_files/live_transcript_file.h"

#include <algorithm>
#include <iterator>

namespace ql::recording_files {

bool LiveTranscriptFile::store(TranscriptSegment segment) {
    // Updates nearly always concern the newest line: search from the end.
    const auto found = std::find_if(segments_.rbegin(), segments_.rend(), [&](const TranscriptSegment& s) {
        return s.sequence_id == segment.sequence_id;
    });
    if (found != segments_.rend()) {
        // base() points one past the match, hence the minus one: a match on the last of three
        // segments has base() at distance 3, so index 2.
        const auto index = static_cast<std::size_t>(std::distance(segments_.begin(), found.base()) - 1);
        // Rendered before the move below, which would take the strings out of segment.
        entries_[index] = transcripts_file_entry(segment);
        segments_[index] = std::move(segment);
        return false;
    }
    entries_.push_back(transcripts_file_entry(segment));
    segments_.push_back(std::move(segment));
    return true;
}

void LiveTranscriptFile::fill_translations(
    const std::function<std::optional<std::string>(std::uint64_t sequence_id)>& lookup) {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        auto& s = segments_[i];
        if (!s.translation.empty()) continue;
        auto text = lookup(s.sequence_id);
        if (!text) continue;
        s.translation = std::move(*text);
        entries_[i] = transcripts_file_entry(s);
    }
}

void LiveTranscriptFile::clear() {
    segments_.clear();
    entries_.clear();
}

void LiveTranscriptFile::file_text(std::string& out, time::SystemTime now) const {
    transcripts_file_text_of_entries(out, entries_, now);
}

}  // namespace ql::recording_files
