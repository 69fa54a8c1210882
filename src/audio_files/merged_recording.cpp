/*
 * Carries out a prepared MergeJob. run_merge joins the audio first, then writes the new row, the
 * markers and the shifted segment copies in one transaction, and gathers the same segments in
 * memory as records for the folder's JSON files. The commit is the turning point: before it an
 * error is returned and the caller removes the folder, after it a file that cannot be written or a
 * source that cannot be removed is only logged. Sources are removed last, once the merged
 * recording stands without them.
 */
#include "audio_files/merged_recording.h"

#include "audio_files/audio_join.h"
#include "audio_files/write_transaction.h"
#include "common/json.h"
#include "common/log.h"
#include "common/time_format.h"
#include "platform_base/fs/atomic_file.h"
#include "recording_files/unfinished_job.h"
#include "shared/ids.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::merge";
namespace fs = std::filesystem;
using recording_files::TranscriptFileSegment;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends. `from` must not be empty, since an empty text matches at
// every position.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

std::string rfc3339(database::DateTimeUtc t) { return database::format_date_time_utc(t); }

// Keeps the key in the file with a null value when there is no number.
nlohmann::json optional_number(const std::optional<double>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Expects a row already shifted onto the merged time line, because its milliseconds are only
// turned into seconds here. A row without an end leaves both the end time and the duration unset,
// and an empty translation is left unset too.
TranscriptFileSegment copy_record(const database::TranscriptSegmentRow& copy) {
    TranscriptFileSegment r;
    r.id = copy.id;
    r.text = copy.text;
    r.timestamp = rfc3339(copy.created_at);
    r.audio_start_time = static_cast<double>(copy.start_ms) / 1000.0;
    if (copy.end_ms) {
        r.audio_end_time = static_cast<double>(*copy.end_ms) / 1000.0;
        r.duration = *r.audio_end_time - *r.audio_start_time;
    }
    if (!copy.translation.empty()) r.translation = copy.translation;
    r.speaker = copy.speaker;
    return r;
}

// Same folder, compared component by component after resolving what can be resolved.
bool same_folder(const fs::path& a, const fs::path& b) {
    // weakly_canonical also takes paths whose last parts do not exist. One that cannot be resolved
    // comes back empty, so two such paths count as the same folder, which remove_sources answers
    // by keeping it.
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// A page can store any folder_path: only a real folder directly inside the recordings folder
// is ever removed.
bool removable_source_folder(const fs::path& folder, const fs::path& recordings, const fs::path& merged) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a directory is refused instead of
    // followed.
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return false;
    const auto canon = fs::canonical(folder, ec);
    if (ec) return false;
    const auto root = fs::canonical(recordings, ec);
    if (ec) return false;
    // With recordings in /rec, /rec/a qualifies, while /rec/a/b and /rec itself do not. The
    // comparison with root matters when root is the top of the file system, whose parent path is
    // itself. The merged folder lies in the same place as the sources and is ruled out by name.
    return canon.parent_path() == root && canon != root && !same_folder(canon, merged);
}

// The row goes before the folder: when the row cannot be deleted the folder stays, so a remaining
// recording does not lose its files. Each source is handled on its own, and a failure does not
// stop the others.
void remove_sources(const MergeJob& job, const database::ConnectionPool& pool) {
    for (const auto& s : job.sources) {
        const auto& rec = s.recording.recording;
        if (auto r = database::RecordingRepository::remove(pool, rec.id); !r) {
            log_warn(LOG_TARGET, "Failed to delete source recording {} from DB: {}", rec.id, r.error().message);
            continue;
        }
        if (!rec.folder_path) continue;
        const fs::path folder = *rec.folder_path;
        std::error_code ec;
        // A folder that is already gone needs no warning. A dangling link still exists for
        // symlink_status and goes on to the check below, which keeps it and logs that.
        if (!fs::exists(fs::symlink_status(folder, ec)) || same_folder(folder, job.folder)) continue;
        if (!removable_source_folder(folder, job.recordings_folder, job.folder)) {
            log_warn(LOG_TARGET, "Keeping source recording folder {}: not a folder directly inside the recordings folder",
                     folder.string());
            continue;
        }
        fs::remove_all(folder, ec);
        if (ec) log_warn(LOG_TARGET, "Failed to remove source recording folder {}: {}", folder.string(), ec.message());
    }
}

}  // namespace

// Each pass also sees what the earlier ones inserted: a title containing "{time}" has it filled in
// by the last pass, while "{n}" in a title stays, as its pass is over.
std::string render_marker_template(const std::string& tmpl, std::uint64_t n, const std::string& title,
                                   const std::string& time) {
    std::string s = tmpl;
    replace_all(s, "{n}", std::to_string(n));
    replace_all(s, "{title}", title);
    replace_all(s, "{time}", time);
    return s;
}

// The duration written here is what recorded_length and resolve_source_duration_ms read back when
// the merged recording becomes a source of another merge, so it has to be in seconds and match the
// joined audio.
Result<void> write_merged_metadata(const fs::path& folder, const std::string& id, const std::string& title,
                                   const std::string& created_at, double duration_seconds,
                                   const std::vector<std::string>& merged_from) {
    nlohmann::json j;  // keys sorted at every level
    j["version"] = "1.0";
    j["meeting_id"] = id;
    j["meeting_name"] = title;
    j["created_at"] = created_at;
    // The time of writing, whereas created_at comes from the caller, which passes the earliest
    // source's.
    j["completed_at"] = time::rfc3339_utc(time::now());
    j["duration_seconds"] = duration_seconds;
    j["devices"] = {{"microphone", nullptr}, {"system_audio", nullptr}};
    j["audio_file"] = "audio.mp4";
    j["transcript_file"] = "transcripts.json";
    j["sample_rate"] = 48000;
    j["status"] = "completed";
    j["source"] = "merged";
    j["merged_from"] = merged_from;
    return platform_base::fs::write_file_atomic(folder / "metadata.json", json::dump(j, 2));
}

// The order of the records is the order of the file: sequence_id is the index, counted from 0, so
// the caller has to pass them in source order.
Result<void> write_merged_transcripts_offline(const fs::path& folder,
                                              const std::vector<TranscriptFileSegment>& records) {
    nlohmann::json segments = nlohmann::json::array();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        nlohmann::json s;
        s["id"] = r.id;
        s["text"] = r.text;
        s["timestamp"] = r.timestamp ? nlohmann::json(*r.timestamp) : nlohmann::json(nullptr);
        s["audio_start_time"] = optional_number(r.audio_start_time);
        s["audio_end_time"] = optional_number(r.audio_end_time);
        s["duration"] = optional_number(r.duration);
        s["sequence_id"] = i;
        segments.push_back(std::move(s));
    }
    nlohmann::json j;
    j["version"] = "1.0";
    j["source"] = "offline_asr";
    j["last_updated"] = time::rfc3339_utc(time::now());
    j["total_segments"] = records.size();
    j["segments"] = std::move(segments);
    return platform_base::fs::write_file_atomic(folder / "transcripts_offline.json", json::dump(j, 2));
}

// Needs at least one source and one offset for each, in the same order. The folder must exist and
// is not removed here on failure; api_merge_recordings does that.
Result<nlohmann::ordered_json> run_merge(const MergeJob& job, const database::ConnectionPool& pool,
                                         const MergeHooks& hooks) {
    const auto fail = [](std::string text) { return Error{ErrorKind::Internal, std::move(text)}; };

    std::vector<JoinInput> inputs;
    for (const auto& s : job.sources) inputs.emplace_back(s.audio_path, s.keep_samples);
    // The join runs before the transaction opens, so no write transaction is held while ffmpeg
    // works, and a failed join leaves the database untouched.
    try {
        if (auto joined = concat_audio_with_ffmpeg(inputs, job.audio_path, hooks.ffmpeg, job.cancel); !joined) {
            // Passed on with its own kind, so that closing the application is not reported as a
            // failed join.
            if (joined.error().kind == ErrorKind::Cancelled)
                return Error{ErrorKind::Cancelled, "The merge was cancelled: the application is closing"};
            return keyed_error(ErrorKind::Internal, message_keys::MERGE_JOIN_FAILED, {{"error", joined.error()}});
        }
    } catch (const std::exception& e) {
        return fail(std::string("Audio merge task panicked: ") + e.what());
    }
    log_info(LOG_TARGET, "Merged {} audio files → {}", job.sources.size(), job.audio_path.string());

    // One time for the whole merge: the row, its markers and the returned updated_at agree.
    const auto merge_time = database::now_utc();
    const auto& first = job.sources.front().recording.recording;
    std::vector<TranscriptFileSegment> transcript, offline;
    {
        // The early returns in this block all leave without a commit, so the row and its segments
        // are stored together or not at all.
        auto tx = begin_write(pool);
        if (!tx) return fail(tx.error().message);
        if (auto ok = database::RecordingRepository::insert_merged(
                *tx, job.id, job.title, first.created_at, merge_time, job.total_ms, job.audio_path.string(),
                job.folder.string(), first.asr_engine, first.language);
            !ok)
            return fail("Failed to create merged recording: " + ok.error().message);

        for (std::size_t k = 0; k < job.sources.size(); ++k) {
            const auto& source = job.sources[k].recording;
            const std::int64_t offset = job.offsets[k];
            std::vector<const database::TranscriptSegmentRow*> online_rows, offline_rows;
            // Rows with no source value count as online. The pointers refer into the job's own
            // segments, which stay unchanged throughout.
            for (const auto& seg : source.segments)
                (seg.source && *seg.source == "offline_asr" ? offline_rows : online_rows).push_back(&seg);

            // The first source needs no marker. The number shown counts from 1, so the source at
            // index 1 appears as part 2.
            if (k >= 1) {
                const auto time_text = time::format_local(source.recording.created_at, "%Y-%m-%d %H:%M");
                const auto text = render_marker_template(job.marker_template, k + 1, source.recording.title, time_text);
                // The marker takes the source value of the first online row it precedes, so that
                // it is grouped with those rows. Without such a row, or when that row has no
                // value, it is "realtime"; a source with only offline rows therefore still gets
                // its marker in the main transcript.
                const std::string marker_source = !online_rows.empty() && online_rows.front()->source
                                                      ? *online_rows.front()->source
                                                      : std::string("realtime");
                const auto id = shared::new_segment_id();
                if (auto ok = database::TranscriptSegmentRepository::insert_marker_segment(
                        *tx, id, job.id, text, offset, offset, marker_source, merge_time);
                    !ok)
                    return fail("Failed to insert marker segment: " + ok.error().message);
                TranscriptFileSegment m;
                m.id = id;
                m.text = text;
                m.timestamp = rfc3339(merge_time);
                // A marker takes no time: it starts and ends at the offset where its source's
                // audio begins.
                m.audio_start_time = m.audio_end_time = static_cast<double>(offset) / 1000.0;
                m.duration = 0.0;
                transcript.push_back(std::move(m));
            }
            // Copies get new ids because the source rows may stay in the database beside them.
            // With an offset of 60000, a row from 1500 to 4000 ms is stored as 61500 to 64000 and
            // recorded as 61.5 to 64.0 s, 2.5 s long. The record is made from the stored copy, so
            // the JSON file and the database share ids and times.
            const auto copy_group = [&](const std::vector<const database::TranscriptSegmentRow*>& rows,
                                        std::vector<TranscriptFileSegment>& into,
                                        const char* what) -> Result<void> {
                for (const auto* seg : rows) {
                    database::TranscriptSegmentRow copy = *seg;
                    copy.id = shared::new_segment_id();
                    copy.recording_id = job.id;
                    copy.start_ms += offset;
                    if (copy.end_ms) *copy.end_ms += offset;
                    if (auto ok = database::TranscriptSegmentRepository::insert_segment(*tx, copy); !ok)
                        return Error{ErrorKind::Database, std::string(what) + ok.error().message};
                    into.push_back(copy_record(copy));
                }
                return {};
            };
            if (auto ok = copy_group(online_rows, transcript, "Failed to copy transcript segment: "); !ok)
                return fail(ok.error().message);
            // Offline rows are shifted the same way but collected apart, for their own file, and
            // get no marker there.
            if (auto ok = copy_group(offline_rows, offline, "Failed to copy offline transcript segment: "); !ok)
                return fail(ok.error().message);
        }
        if (hooks.before_commit) hooks.before_commit(*tx);
        if (auto ok = tx->commit(); !ok) return fail("Failed to commit merge transaction: " + ok.error().message);
    }
    // Not before the commit: a kill in between would leave a folder with neither a row nor the
    // mark that lets the next start remove it.
    recording_files::clear_unfinished_job(job.folder);  // the row points at the folder now

    // From here on the database already holds the segments, so a file that cannot be written is
    // logged and the merge still succeeds.
    if (auto ok = recording_files::write_transcripts_json(job.folder, transcript); !ok)
        log_warn(LOG_TARGET, "Failed to write merged transcripts.json: {}", ok.error().message);
    if (!offline.empty()) {
        if (auto ok = write_merged_transcripts_offline(job.folder, offline); !ok)
            log_warn(LOG_TARGET, "Failed to write merged transcripts_offline.json: {}", ok.error().message);
    }
    std::vector<std::string> merged_from;
    for (const auto& s : job.sources) merged_from.push_back(s.recording.recording.id);
    if (auto ok = write_merged_metadata(job.folder, job.id, job.title, rfc3339(first.created_at),
                                        static_cast<double>(job.total_ms) / 1000.0, merged_from);
        !ok)
        log_warn(LOG_TARGET, "Failed to write merged metadata.json: {}", ok.error().message);

    // Comes after everything that reads from the sources' folders, and only once the merged row is
    // committed.
    if (job.delete_sources) remove_sources(job, pool);
    log_info(LOG_TARGET, "Merge complete: {} sources → {} ({}ms total)", job.sources.size(), job.id, job.total_ms);

    // An ordered_json, so the keys reach the caller in the order they are set here. The values
    // repeat what was committed instead of reading the row back.
    nlohmann::ordered_json result;
    result["id"] = job.id;
    result["title"] = job.title;
    result["created_at"] = rfc3339(first.created_at);
    result["updated_at"] = rfc3339(merge_time);
    result["duration_ms"] = job.total_ms;
    result["audio_path"] = job.audio_path.string();
    result["folder_path"] = job.folder.string();
    result["source"] = "realtime";
    result["asr_engine"] = json::optional_value(first.asr_engine);
    result["language"] = json::optional_value(first.language);
    result["status"] = "completed";
    return result;
}

}  // namespace ql::audio_files
