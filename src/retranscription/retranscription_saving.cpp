/*
 * Splits the recognised pieces into segment records, then stores them in two stages: database rows
 * first, result files second. One vector of records feeds both the inserted rows and
 * transcripts_offline.json, so ids and texts agree between them. Up to the commit a failure
 * returns an error to the caller; after it a failure is only logged and the job still succeeds.
 * Progress events mark the start, the switch to files and the end.
 */
#include "retranscription/retranscription_saving.h"

#include <uuid/uuid.h>

#include <fmt/format.h>

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "audio_files/audio_import.h"
#include "audio_files/write_transaction.h"
#include "common/log.h"
#include "database/repositories/recording.h"
#include "database/repositories/transcript_segment.h"
#include "shared/text_utils.h"
#include "vad/text_segment_split.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::retranscription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::retranscription";

// The buffer takes the 36 characters of a UUID's text form plus the terminating null.
std::string new_transcript_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string("transcript-") + text;
}

Error saving_failure(std::string text) { return Error{ErrorKind::Database, std::move(text)}; }

// Keeps a missing time missing, so the caller decides whether it becomes 0 or stays unset.
std::optional<std::int64_t> optional_ms(const std::optional<double>& seconds) {
    if (!seconds) return std::nullopt;
    return audio_files::duration_to_ms(*seconds);
}

// The audio file's name as text, "audio.mp4" when it has none or it is not valid UTF-8.
std::string audio_file_name(const std::filesystem::path& p) {
    // Lossy conversion changes a name only if it held invalid UTF-8, so comparing the result with
    // the original serves as the validity test.
    const std::string name = p.filename().string();
    if (name.empty() || shared::utf8_lossy(name) != name) return "audio.mp4";
    return name;
}

}  // namespace

std::vector<OfflineSegmentRecord> build_offline_segments(const std::vector<RecognizedPiece>& pieces) {
    std::vector<OfflineSegmentRecord> out;
    for (const auto& piece : pieces) {
        // One piece may give several parts; each becomes a record with its own id and times, in
        // the order of the pieces.
        for (auto& part : vad::split_long_segment_text({piece.text, piece.speaker, piece.start_ms, piece.end_ms})) {
            OfflineSegmentRecord r;
            r.id = new_transcript_id();
            r.text = std::string(shared::trim_unicode_whitespace(part.text));
            r.timestamp = time::rfc3339_utc(time::now());
            // Dividing by 1000.0 keeps the fraction: a part from 1500 to 4000 ms gets start 1.5,
            // end 4.0 and duration 2.5 seconds.
            r.audio_start_time = part.start_ms / 1000.0;
            r.audio_end_time = part.end_ms / 1000.0;
            r.duration = *r.audio_end_time - *r.audio_start_time;
            // Without a speaker the field stays unset instead of carrying an empty label.
            if (!part.speaker.empty()) r.speaker = part.speaker;
            out.push_back(std::move(r));
        }
    }
    return out;
}

// The input is taken by value so that its language and warnings can be moved into the outcome at
// the end.
Result<RetranscriptionOutcome> save_retranscription(dispatch::AppHandle& app, const JobEvents& events,
                                                    SaveInput in) {
    const std::string& id = events.meeting_id;
    emit_retranscription_progress(events, "saving", 0.0, keyed_message(message_keys::SAVING_TO_DATABASE, {}));
    // Built before the transaction opens, so splitting texts and making ids does not lengthen the
    // write.
    const auto records = build_offline_segments(in.pieces);

    auto state = app.state().try_get<database::AppState>();
    if (!state) return saving_failure("App state not available");
    {
        // The block limits the transaction's lifetime: it is gone before the slower file writes
        // begin, and each early return inside leaves without having reached the commit.
        auto tx = audio_files::begin_write(state->db.pool());
        if (!tx) return saving_failure(tx.error().message);
        // One time is shared by the inserted rows and the recording's completion.
        const auto now = database::now_utc();
        // Has to come before the inserts, since it selects by recording id and would otherwise
        // take the new rows too.
        if (auto r = database::TranscriptSegmentRepository::delete_offline_segments(*tx, id); !r)
            return saving_failure("Failed to delete existing offline segments: " + r.error().message);
        for (const auto& rec : records) {
            // A missing start is stored as 0 while a missing end stays unset; records from
            // build_offline_segments have both.
            auto r = database::TranscriptSegmentRepository::insert_offline_segment(
                *tx, rec.id, id, rec.text, optional_ms(rec.audio_start_time).value_or(0),
                optional_ms(rec.audio_end_time), rec.speaker, now);
            if (!r) return saving_failure("Failed to insert transcript segment: " + r.error().message);
        }
        // A failed probe would store 0 over a valid length; the decoded length is at hand.
        const double stored = in.audio_duration > 0 ? in.audio_duration : in.decoded_duration;
        // With a failed probe (0) and 61.5 s decoded, 61.5 s is stored; a positive probed length
        // takes precedence over the decoded one.
        if (auto r = database::RecordingRepository::complete_offline(*tx, audio_files::duration_to_ms(stored), now, id);
            !r)
            return saving_failure("Failed to update recording status/duration: " + r.error().message);
        // The last step that can fail the job. From here on the new segments are in the database,
        // whatever happens to the files.
        if (auto r = tx->commit(); !r) return saving_failure("Failed to commit transaction: " + r.error().message);
    }
    log_info(LOG_TARGET, "Saved {} offline ASR segments for recording {}", records.size(), id);

    emit_retranscription_progress(events, "saving", 0.5, keyed_message(message_keys::WRITING_TRANSCRIPT_FILES, {}));
    if (auto r = write_transcripts_offline(in.folder, records); !r)
        log_warn(LOG_TARGET, "Failed to write transcripts_offline.json: {}", r.error().message);

    // Model and warnings are copied, not moved, because the log line and the outcome still need
    // them. The elapsed time is only meaningful if the start was taken from the tracker's clock.
    MetadataUpdate update{id,
                          in.audio_duration,
                          std::chrono::duration<double>(events.tracker->clock().now() - in.start).count(),
                          audio_file_name(in.audio_path),
                          in.model,
                          in.warnings};
    if (auto r = update_retranscription_metadata(in.folder, update); !r)
        log_warn(LOG_TARGET, "Failed to update metadata.json: {}", r.error().message);

    // Measured again so that the reported time includes both file writes; it can therefore be
    // slightly above the figure in the metadata.
    const double elapsed = std::chrono::duration<double>(events.tracker->clock().now() - in.start).count();
    log_info(LOG_TARGET, "离线识别完成: 音频 {:.1f}s / {:.1f} 分钟，识别耗时 {:.1f}s（模型 {}）", in.audio_duration,
             in.audio_duration / 60.0, elapsed, in.model);
    emit_retranscription_progress(events, "complete", 1.0, keyed_message(message_keys::RECOGNITION_DONE, {{"s", fmt::format("{:.1f}", elapsed)}}));
    // The count is of records after splitting, so it can exceed the number of recognised pieces.
    return RetranscriptionOutcome{id, records.size(), in.audio_duration, std::move(in.language), elapsed,
                                  std::move(in.warnings)};
}

}  // namespace ql::retranscription
