#pragma once
// The segments of a recording in progress, each kept beside its entry in transcripts.json, so
// that a write of a long meeting joins the kept entries in one reused buffer instead of
// rebuilding the whole document (an allocation per value) every few seconds. Not thread-safe:
// the owner locks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/time_format.h"
#include "recording_files/transcript_segment.h"

namespace ql::recording_files {

class LiveTranscriptFile {
public:
    // Stores a segment, or replaces the one with its sequence_id; true when it was new.
    bool store(TranscriptSegment segment);
    // Sets the translation of each segment without one that `lookup` knows.
    void fill_translations(const std::function<std::optional<std::string>(std::uint64_t sequence_id)>& lookup);
    void clear();

    const std::vector<TranscriptSegment>& segments() const { return segments_; }
    // transcripts_file_text(segments(), now), into `out` (replaced; its room is reused).
    void file_text(std::string& out, time::SystemTime now) const;

private:
    std::vector<TranscriptSegment> segments_;
    std::vector<std::string> entries_;  // entries_[i] is the entry of segments_[i]
};

}  // namespace ql::recording_files
