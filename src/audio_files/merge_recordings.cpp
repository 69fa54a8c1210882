/*
 * Turns a list of recording ids into a filled MergeJob and hands it to run_merge. Control first
 * takes the merge slot and registers with the job registry, then loads the sources, sorts them by
 * creation time and measures each one. The sorted order fixes everything that follows: offsets are
 * matched to sources by index, and the first source supplies the default title. Up to the creation
 * of the merged folder a failure simply returns; after that, the error paths here also remove the
 * folder.
 */
#include "audio_files/merge_recordings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "audio_files/audio_file_lookup.h"
#include "audio_files/recorded_length.h"
#include "common/json.h"
#include "common/log.h"
#include "history/side_files.h"
#include "persistence/ffmpeg/audio_duration.h"
#include "platform_base/fs/atomic_file.h"
#include "recording_files/meeting_folder.h"
#include "recording_files/recording_preferences.h"
#include "recording_files/unfinished_job.h"
#include "runtime/job_registry.h"
#include "audio_files/audio_file_lookup.h"
#include "shared/file_texts.h"
#include "shared/job_slots.h"
#include "shared/text_utils.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::merge";
namespace fs = std::filesystem;

// For requests that cannot be carried out as given; run_merge has its own fail, which reports
// ErrorKind::Internal.
Error fail(std::string text) { return Error{ErrorKind::InvalidInput, std::move(text)}; }

// Recordings rows of the merge, loaded in the order given.
Result<std::vector<MergeSource>> load_sources(const database::ConnectionPool& pool,
                                              const std::vector<std::string>& ids) {
    // All or nothing: the first id that cannot be used ends the load, so a merge never goes ahead
    // with part of the request.
    std::vector<MergeSource> sources;
    for (const auto& id : ids) {
        auto loaded = database::RecordingRepository::get_with_segments(pool, id);
        if (!loaded) return fail(fmt::format("Failed to load recording {}: {}", id, loaded.error().message));
        // Two separate outcomes: the outer result fails when the query does, the inner optional is
        // empty when no row has this id.
        if (!*loaded) return fail("Recording not found: " + id);
        auto& rec = (*loaded)->recording;
        // Later code dereferences folder_path without asking again, in the timing loop and when
        // the speaker names are collected, so a source without one must be turned away here.
        if (!rec.folder_path || shared::trim_unicode_whitespace(*rec.folder_path).empty())
            return keyed_error(ErrorKind::InvalidInput, message_keys::MERGE_NO_FOLDER, {{"name", rec.title}});
        auto audio = audio_files::find_recording_audio_file(*rec.folder_path);
        if (!audio) return keyed_error(ErrorKind::InvalidInput, message_keys::MERGE_NO_AUDIO, {{"name", rec.title}});
        // rec refers into the loaded value, so this move has to be its last use. The duration
        // stays 0 until the timing loop in api_merge_recordings fills it.
        sources.push_back(MergeSource{std::move(**loaded), std::move(*audio), 0});
    }
    return sources;
}

}  // namespace

// For example 2.0625 s becomes 2062.5 and then 2063 ms, while 1.5004 s becomes 1500 ms.
std::int64_t seconds_to_rounded_ms(double seconds) { return static_cast<std::int64_t>(std::round(seconds * 1000.0)); }

// A zero or negative length counts as absent and passes the question on to the next source of
// truth, so a header that reads 0 does not hide a usable value in the metadata or the row.
Result<std::int64_t> resolve_source_duration_ms(const fs::path& folder, const fs::path& audio_path,
                                                const database::Recording& recording) {
    if (auto d = persistence::get_audio_duration(audio_path.string()); d && *d > 0) return seconds_to_rounded_ms(*d);
    if (auto d = metadata_duration_seconds(folder); d && *d > 0) return seconds_to_rounded_ms(*d);
    if (recording.duration_ms && *recording.duration_ms > 0) return *recording.duration_ms;
    return keyed_error(ErrorKind::InvalidInput, message_keys::MERGE_NO_DURATION, {{"name", recording.title}});
}

// Durations of 60000, 30000 and 45000 ms give offsets 0, 60000 and 90000 and a total of 135000. An
// empty list gives no offsets and a total of 0.
SourceOffsets compute_source_offsets(const std::vector<std::int64_t>& durations) {
    SourceOffsets out;
    for (auto d : durations) {
        out.offsets.push_back(out.total_ms);
        out.total_ms += d;
    }
    return out;
}

Result<nlohmann::ordered_json> api_merge_recordings(const database::ConnectionPool& pool,
                                                    const std::vector<std::string>& recording_ids,
                                                    const std::optional<std::string>& title, bool delete_sources,
                                                    const std::optional<std::string>& marker_template,
                                                    const MergeHooks& hooks, std::string_view lang) {
    log_info(LOG_TARGET, "api_merge_recordings called: {} recordings, delete_sources={}", recording_ids.size(),
             delete_sources);
    // Both refusals return before the SlotRelease below exists, so a refused call cannot free a
    // slot that another job holds.
    switch (shared::claim_merge_slot()) {
        case shared::SlotClaim::OtherJobRunning:
            return fail("A re-transcription is in progress. Please wait for it to finish before merging.");
        case shared::SlotClaim::AlreadyRunning:
            return fail("A merge operation is already in progress");
        case shared::SlotClaim::Claimed:
            break;
    }
    shared::SlotRelease slot(&shared::release_merge_slot);
    // A job the exit cancels and waits for: its ffmpeg is killed and its folder removed before
    // the program ends, so nothing keeps writing into a folder the next start would remove.
    runtime::CancelFlag cancel;
    // The callback holds a copy of the flag, and MergeJob gets another one further down. The
    // checks here and the join count on a cancel made through one copy being seen through the
    // others.
    const runtime::JobGuard job_guard = runtime::jobs().enter("merge", [cancel] { cancel.cancel(); });
    // Covers an exit that began before or during the registration, before any file or row is
    // touched.
    if (cancel.is_cancelled()) return Error{ErrorKind::Cancelled, "The merge was cancelled: the application is closing"};

    const fs::path recordings = recording_files::get_recordings_folder();
    if (recording_ids.size() < 2) return fail("At least two recordings are required to merge");

    auto loaded = load_sources(pool, recording_ids);
    if (!loaded) return std::move(loaded).error();
    auto& sources = *loaded;
    // Stable, so recordings with the same creation time keep the order the caller gave. Must come
    // before the timing loop, whose durations are matched to the sources by position.
    std::stable_sort(sources.begin(), sources.end(), [](const MergeSource& a, const MergeSource& b) {
        return a.recording.recording.created_at < b.recording.recording.created_at;
    });
    std::vector<std::int64_t> durations;
    for (auto& s : sources) {
        const fs::path source_folder = *s.recording.recording.folder_path;
        // What is recorded of each source goes into the join, and the later lines move by as
        // much: the file's own length also counts its encoder's padding.
        if (auto length = recorded_length(source_folder, s.audio_path, hooks.ffmpeg)) {
            s.keep_samples = length->samples;
            s.duration_ms = seconds_to_rounded_ms(length->seconds());
        } else {
            // keep_samples stays 0 on this path, so the join takes everything the file decodes to.
            auto d = resolve_source_duration_ms(source_folder, s.audio_path, s.recording.recording);
            if (!d) return std::move(d).error();
            s.duration_ms = *d;
        }
        durations.push_back(s.duration_ms);
        // Measuring a source can mean decoding its whole audio, so a cancel is looked for after
        // each one instead of after the list.
        if (cancel.is_cancelled()) return Error{ErrorKind::Cancelled, "The merge was cancelled: the application is closing"};
    }
    auto offsets = compute_source_offsets(durations);

    MergeJob job;
    const bool titled = title && !shared::trim_unicode_whitespace(*title).empty();
    // A blank title counts as none. One that is not blank is used as given, surrounding spaces
    // included.
    job.title = titled ? *title
                       : shared::merged_title(lang, sources.front().recording.recording.title, sources.size());
    job.id = database::new_recording_id();
    auto folder = recording_files::create_meeting_folder(recordings, "Rec", false);
    if (!folder) return fail("Failed to create merged meeting folder: " + folder.error().message);
    job.folder = *folder;
    // Marked before the join, so a kill mid-join leaves a folder the next start removes.
    if (auto marked = recording_files::mark_unfinished_job(job.folder, "merge"); !marked) {
        std::error_code ec;
        fs::remove_all(job.folder, ec);
        return fail("Failed to create merged meeting folder: " + marked.error().message);
    }
    // The same file name is written as "audio_file" into the merged metadata.json; change both
    // together.
    job.audio_path = job.folder / "audio.mp4";
    job.marker_template = marker_template ? *marker_template : std::string(DEFAULT_MARKER_TEMPLATE);
    job.delete_sources = delete_sources;
    job.recordings_folder = recordings;
    job.offsets = std::move(offsets.offsets);
    job.total_ms = offsets.total_ms;
    // sources refers into loaded and is emptied here, so the title above, which reads its first
    // element and its size, has to be built first.
    job.sources = std::move(sources);
    job.cancel = cancel;

    // The names go over before the merge, which may delete the sources; a source whose names
    // cannot be read leaves the merged recording without names rather than without the merge.
    std::vector<std::string> source_folders;
    for (const auto& s : job.sources) source_folders.push_back(*s.recording.recording.folder_path);
    if (auto names = history::merge_speaker_names(source_folders, job.folder.string()); !names)
        log_warn(LOG_TARGET, "Speaker names not carried over: {}", names.error().message);

    Result<nlohmann::ordered_json> result = fail("merge did not run");
    // An exception becomes an ordinary error here, so that the folder cleanup below runs for it as
    // well.
    try {
        result = run_merge(job, pool, hooks);
    } catch (const std::exception& e) {
        result = fail(std::string("Merge failed unexpectedly: ") + e.what());
    }
    if (!result) {
        log_warn(LOG_TARGET, "Merge failed, cleaning up folder: {}", result.error().message);
        // The error_code overload keeps a failed removal from throwing, and the caller still gets
        // the merge's own error.
        std::error_code ec;
        fs::remove_all(job.folder, ec);
    }
    return result;
}

}  // namespace ql::audio_files
