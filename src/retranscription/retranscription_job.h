#pragma once
// The lifecycle of a retranscription: at most one job in the process, claimed by the start
// command itself, run as one task, ended with exactly one of `retranscription-complete`,
// `retranscription-error` or `retranscription-cancelled`.

#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "common/result.h"
#include "retranscription/retranscription_pipeline.h"

namespace ql::retranscription {

// The `retranscription-complete` payload: keys in ascending order, non-finite numbers null.
nlohmann::json complete_payload(const RetranscriptionOutcome& outcome);

// Refuses a folder that is not the recording's own: "Recording not found: <id>", "Meeting
// folder does not match recording <id>" (paths compared in canonical form). Blocking.
Result<void> check_recording_folder(dispatch::AppHandle& app, const std::string& meeting_id,
                                    const std::filesystem::path& folder);

// Claims the job ("Retranscription already in progress", "A merge operation is in
// progress"), clears the cancel request and starts the job on the runtime. The services are
// the pipeline's (tests pass their own).
Result<void> start_retranscription(dispatch::AppHandle& app, RetranscriptionRequest request,
                                   PipelineServices services = PipelineServices::defaults());

// Raises the cancel request; "No retranscription in progress" when no job runs.
Result<void> cancel_retranscription();
bool is_retranscription_in_progress();

}  // namespace ql::retranscription
