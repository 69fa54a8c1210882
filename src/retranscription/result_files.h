#pragma once
// The two files a retranscription leaves in the meeting folder: transcripts_offline.json
// with the saved segments, and the retranscription keys of metadata.json. Both are written
// whole through a hidden temporary file and a rename, keys in ascending order, two-space
// indentation, no final newline. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/time_format.h"

namespace ql::retranscription {

// One saved segment as the file and the database take it; times in seconds.
struct OfflineSegmentRecord {
    std::string id;
    std::string text;
    std::string timestamp;  // RFC 3339 creation time of the record
    std::optional<double> audio_start_time;
    std::optional<double> audio_end_time;
    std::optional<double> duration;
    std::optional<std::string> speaker;
};

inline constexpr const char* TRANSCRIPTS_OFFLINE_FILE = "transcripts_offline.json";
inline constexpr const char* METADATA_FILE = "metadata.json";

std::string transcripts_offline_text(const std::vector<OfflineSegmentRecord>& segments, time::SystemTime now);
Result<void> write_transcripts_offline(const std::filesystem::path& folder,
                                       const std::vector<OfflineSegmentRecord>& segments);

struct MetadataUpdate {
    std::string meeting_id;
    double duration_seconds = 0.0;  // from the container; 0 when unknown
    double elapsed_seconds = 0.0;
    std::string audio_file;
    std::string model;
    std::vector<std::string> warnings;
};

// The new metadata.json text: `existing` (the file's text) updated, or a new object of 13
// keys when there is none. An existing text that is not JSON is an error; one that is not an
// object comes back unchanged.
Result<std::string> retranscription_metadata_text(const std::optional<std::string>& existing,
                                                  const MetadataUpdate& update, time::SystemTime now);
Result<void> update_retranscription_metadata(const std::filesystem::path& folder, const MetadataUpdate& update);

}  // namespace ql::retranscription
