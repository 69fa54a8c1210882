/*
 * Runs one retranscription at a time as a background job and reports its end as an event.
 * start_retranscription claims a process-wide slot, clears the shared cancel flag and spawns
 * run_job, which calls the pipeline, frees the slot and emits one closing event.
 * cancel_retranscription only raises the flag; the pipeline notices it and returns a cancel error,
 * which run_job turns into the cancelled event. check_recording_folder is a separate check that
 * start_retranscription does not make itself.
 */
#include "retranscription/retranscription_job.h"

#include <cmath>

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "common/log.h"
#include "database/repositories/recording.h"
#include "shared/recording_flags.h"
#include "runtime/tasks.h"
#include "shared/event_payloads.h"
#include "shared/ids.h"
#include "shared/job_slots.h"
#include "shared/text_utils.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::retranscription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::retranscription";
namespace fs = std::filesystem;

// The error_code overload keeps a file system failure from throwing. In that case the path is
// tidied as text alone, so "/a/b/../c" becomes "/a/c" but links stay unresolved.
fs::path canonical_form(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Runs on the job's task with the slot claimed.
void run_job(dispatch::AppHandle& app, const RetranscriptionRequest& request, const PipelineServices& services) {
    // Declared first so the slot is given back even if something below throws; a slot left claimed
    // would block later starts.
    shared::SlotRelease slot(&shared::release_retranscription_slot);
    log_info(LOG_TARGET, "📊 离线重识别任务会话: {}", shared::begin_session_id("re"));

    Result<RetranscriptionOutcome> result = Error{ErrorKind::Internal, "Retranscription failed unexpectedly"};
    try {
        result = run_retranscription(app, request, services);
    } catch (const std::exception& e) {
        // An exception becomes an ordinary error here, so the job still reaches the code that
        // emits its closing event.
        result = Error{ErrorKind::Internal, std::string("Retranscription failed unexpectedly: ") + e.what()};
    }

    if (shared::IS_RECORDING.load()) {
        log_info(LOG_TARGET, "Skipping model unload after batch: recording in progress");
    } else {
        log_info(LOG_TARGET, "Batch job complete - Sherpa-ONNX engine remains loaded");
    }
    // Released before the last event, so a start made in reaction to it is accepted.
    slot.reset();
    if (result) {
        app.events().emit("retranscription-complete", nlohmann::ordered_json(complete_payload(*result)));
        return;
    }
    // A cancellation also arrives as an error, so it has to be told apart before the general error
    // event is built.
    if (is_cancel_error(result.error())) {
        log_info(LOG_TARGET, "Retranscription cancelled by user: {}", request.meeting_id);
        nlohmann::ordered_json p;
        p["meeting_id"] = request.meeting_id;
        app.events().emit("retranscription-cancelled", p);
    } else {
        nlohmann::ordered_json payload(shared::RetranscriptionError{request.meeting_id, result.error().message});
        // errorKey is added only for errors that carry a message key; others reach the listener
        // with the plain message alone.
        if (const Message* key = current_key(result.error())) payload["errorKey"] = message_json(*key);
        app.events().emit("retranscription-error", payload);
    }
    log_error(LOG_TARGET, "Retranscription failed: {}", result.error().message);
}

}  // namespace

nlohmann::json complete_payload(const RetranscriptionOutcome& o) {
    // This must stay nlohmann::json, which sorts its keys; with ordered_json the keys would follow
    // the order of the assignments below.
    nlohmann::json j;
    j["duration_seconds"] = finite_or_null(o.duration_seconds);
    j["elapsed_seconds"] = finite_or_null(o.elapsed_seconds);
    j["language"] = o.language ? nlohmann::json(*o.language) : nlohmann::json(nullptr);
    j["meeting_id"] = o.meeting_id;
    j["segments_count"] = o.segments_count;
    j["warnings"] = o.warnings;
    return j;
}

Result<void> check_recording_folder(dispatch::AppHandle& app, const std::string& meeting_id, const fs::path& folder) {
    auto state = app.state().try_get<database::AppState>();
    if (!state) return Error{ErrorKind::Internal, "App state not available"};
    auto row = database::RecordingRepository::get(state->db.pool(), meeting_id);
    if (!row) return Error{ErrorKind::Database, "DB error: " + row.error().message};
    // The lookup has two layers: the outer result tells a database error, the inner optional a
    // missing row.
    if (!*row) return Error{ErrorKind::NotFound, "Recording not found: " + meeting_id};
    const auto& stored = (*row)->folder_path;
    if (!stored || stored->empty() || canonical_form(*stored) != canonical_form(folder))
        return Error{ErrorKind::InvalidInput, "Meeting folder does not match recording " + meeting_id};
    return {};
}

// The app handle is captured by reference and must outlive the job, while the request and services
// are moved into it.
Result<void> start_retranscription(dispatch::AppHandle& app, RetranscriptionRequest request,
                                   PipelineServices services) {
    switch (shared::claim_retranscription_slot()) {
        case shared::SlotClaim::AlreadyRunning:
            return keyed_error(ErrorKind::InvalidInput, message_keys::RETRANSCRIPTION_RUNNING, {});
        case shared::SlotClaim::OtherJobRunning:
            return keyed_error(ErrorKind::InvalidInput, message_keys::MERGE_RUNNING, {});
        case shared::SlotClaim::Claimed:
            break;
    }
    // Cleared after the claim, so a refused start cannot wipe a running job's cancel request, and
    // before the spawn, so an early cancel of the new job is not lost.
    RETRANSCRIPTION_CANCELLED.store(false);
    // The job mostly waits (on decoding, detection, engines, the database): the blocking pool.
    runtime::spawn_blocking(runtime::owned_job(
        "retranscription", [] { RETRANSCRIPTION_CANCELLED.store(true); },
        [&app, request = std::move(request), services = std::move(services)] { run_job(app, request, services); }));
    return {};
}

Result<void> cancel_retranscription() {
    if (!shared::RETRANSCRIPTION_IN_PROGRESS.load())
        return keyed_error(ErrorKind::InvalidInput, message_keys::NO_RETRANSCRIPTION, {});
    // If the job ends between the check and this store, the flag stays raised until the next start
    // clears it.
    RETRANSCRIPTION_CANCELLED.store(true);
    return {};
}

bool is_retranscription_in_progress() { return shared::RETRANSCRIPTION_IN_PROGRESS.load(); }

}  // namespace ql::retranscription
