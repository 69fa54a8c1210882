#pragma once
// The end of a retranscription job: the recognised pieces replace the recording's earlier
// offline segments in one transaction, the recording is marked completed, and the result
// files follow (best effort: their failures become log lines, not job errors).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/app_handle.h"
#include "common/result.h"
#include "retranscription/progress_events.h"
#include "retranscription/recognition_chunks.h"
#include "retranscription/result_files.h"
#include "runtime/clock.h"

namespace ql::retranscription {

// What a successful job reports.
struct RetranscriptionOutcome {
    std::string meeting_id;
    std::uint64_t segments_count = 0;
    double duration_seconds = 0.0;  // from the container; 0 when the probe failed
    std::optional<std::string> language;
    double elapsed_seconds = 0.0;
    std::vector<std::string> warnings;
};

// One record per piece, long texts cut into sentence groups of at most 200 characters with
// their share of the time; fresh "transcript-<uuid>" ids, now as the timestamp.
std::vector<OfflineSegmentRecord> build_offline_segments(const std::vector<RecognizedPiece>& pieces);

struct SaveInput {
    std::filesystem::path folder;
    std::filesystem::path audio_path;
    double audio_duration = 0.0;    // probed; 0 when the probe failed
    double decoded_duration = 0.0;  // stored as the recording's length when the probe failed
    std::string model;
    std::optional<std::string> language;
    runtime::TimePoint start;
    std::vector<RecognizedPiece> pieces;
    std::vector<std::string> warnings;
};

// Blocking (database, files). Errors end the job; nothing is changed then.
Result<RetranscriptionOutcome> save_retranscription(dispatch::AppHandle& app, const JobEvents& events,
                                                    SaveInput input);

}  // namespace ql::retranscription
