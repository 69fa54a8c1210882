/*
 * Binds the commands that start, cancel and query a retranscription, and hands the same registry
 * on for the quick transcription commands. A start passes the in-progress flags, the folder check
 * and start_retranscription in turn; the first failure ends it, and the reply on success names the
 * meeting but carries no transcript.
 */
#include "retranscription/retranscription_commands.h"

#include "retranscription/quick_transcribe_commands.h"
#include "retranscription/retranscription_job.h"
#include "shared/job_slots.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::retranscription {

void register_retranscription_commands(dispatch::Registry& r) {
    using Opt = std::optional<std::string>;
    // The start looks the recording up in the database: the blocking pool.
    r.bind(
        "start_retranscription_command",
        [](std::string meeting_id, std::string folder, Opt language, Opt model, Opt provider,
           std::optional<double> estimated_rtf, dispatch::AppHandle& app) -> Result<nlohmann::ordered_json> {
            // The quick refusals first, as the job's own claim below repeats them under its lock.
            if (shared::RETRANSCRIPTION_IN_PROGRESS.load())
                return keyed_error(ErrorKind::InvalidInput, message_keys::RETRANSCRIPTION_RUNNING, {});
            // A load reserves nothing, so getting past both flags does not guarantee that the
            // start below succeeds.
            if (shared::MERGE_IN_PROGRESS.load())
                return keyed_error(ErrorKind::InvalidInput, message_keys::MERGE_RUNNING, {});
            if (auto ok = check_recording_folder(app, meeting_id, folder); !ok) return ok.error();
            // meeting_id is copied because the reply still needs it. Language, model and provider
            // share one type, so swapping them would still compile.
            RetranscriptionRequest request{meeting_id,         folder,   std::move(language),
                                           std::move(model),   std::move(provider), estimated_rtf};
            if (auto ok = start_retranscription(app, std::move(request)); !ok) return ok.error();
            nlohmann::ordered_json reply;
            reply["meeting_id"] = meeting_id;
            reply["message"] = "Retranscription started";
            return reply;
        },
        dispatch::RunOn::Blocking);
    r.bind("cancel_retranscription_command", []() -> Result<void> { return cancel_retranscription(); });
    r.bind("is_retranscription_in_progress_command", []() -> Result<bool> { return is_retranscription_in_progress(); });
    register_quick_transcribe_commands(r);
}

}  // namespace ql::retranscription
