#pragma once
// The live transcript of a recording: TranscriptSegment, the transcripts.json that the
// recording saver writes (under one process-wide lock), its reader, and the compact form the
// pages receive.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/time_format.h"

namespace ql::recording_files {

struct TranscriptSegment {
    std::string id{};            // "seg_" + sequence number for live recordings
    std::string text{};
    double audio_start_time = 0.0;  // seconds from the recording's start
    double audio_end_time = 0.0;
    double duration = 0.0;
    std::string display_time{};  // the label shown beside the line
    float confidence = 0.0f;
    std::uint64_t sequence_id = 0;  // at most one segment per number in a list
    std::string translation{};      // empty: none
};

// transcripts.json bytes for this moment: keys sorted, confidence widened to 64 bits,
// an empty translation left out, non-finite numbers as null, no final newline.
std::string transcripts_file_text(const std::vector<TranscriptSegment>& segments, time::SystemTime now);

// One segment's object as transcripts.json lists it: indented to the list's depth, without
// the comma between entries. The file's bytes are the entries of its segments joined in order
// (transcripts_file_text_of_entries), so a writer may keep each entry instead of redoing it.
std::string transcripts_file_entry(const TranscriptSegment& segment);
// transcripts_file_text of the segments the entries stand for, into `out` (replaced; its room
// is reused).
void transcripts_file_text_of_entries(std::string& out, const std::vector<std::string>& entries,
                                      time::SystemTime now);

// Replaces folder/transcripts.json atomically. Every call in the process runs under one lock.
// Errors: "Failed to write temp file: …" or "Failed to rename transcript file: …".
Result<void> write_transcripts_file(const std::filesystem::path& folder, const std::vector<TranscriptSegment>& segments);
// The same with the file's bytes already made; `segments` is their count, for the log.
Result<void> write_transcripts_file_text(const std::filesystem::path& folder, std::string_view bytes,
                                         std::size_t segments);

// Reads one segment from an object (unknown keys skipped, `translation` optional) or from an
// array of the nine values in declaration order. Errors (InvalidInput) read like
// "missing field `display_time`" or "invalid type: string, expected struct TranscriptSegment".
Result<TranscriptSegment> read_transcript_segment(const nlohmann::json& value);
// A whole list; fails at the first element that fails.
Result<std::vector<TranscriptSegment>> read_transcript_segments(const nlohmann::json& array);

// The compact page form: a JSON array without white space, keys in declaration order,
// confidence in its shortest 32-bit form, an empty translation left out.
nlohmann::ordered_json page_form(const std::vector<TranscriptSegment>& segments);
std::string page_form_text(const std::vector<TranscriptSegment>& segments);

}  // namespace ql::recording_files
