#pragma once
// The registry of running model jobs (one download or import per model id, each with its
// cancel flag), the source labels and the mirror-first order, and the catalogue commands.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "model_download/catalogue.h"
#include "runtime/cancel_flag.h"

namespace ql::model_download {


// Registers a job for the id and hands back its cancel flag; refuses a second job.
Result<runtime::CancelFlag> begin_model_job(const std::string& id);
// Releases the id's job, if any.
void end_model_job(const std::string& id);
bool model_job_registered(const std::string& id);
// Claims the id while start-up removes its leftovers; false when a job or another clean-up
// has it. A job begun meanwhile waits for end_model_cleanup instead of being refused.
bool begin_model_cleanup(const std::string& id);
void end_model_cleanup(const std::string& id);

std::string source_label(std::string_view address);
bool is_mirror_source(const ModelSource& source);
// Mirrors first, catalogue order kept among equals. The entry is not changed.
std::vector<const ModelSource*> sort_sources_mirror_first(const ModelSpec& spec);

// Commands.
std::vector<nlohmann::ordered_json> get_downloadable_models();
Result<void> delete_model(const std::string& model_id);
Result<void> cancel_model_download(const std::string& model_id);

}  // namespace ql::model_download
