#pragma once
// Files beside a recording in its meeting folder: the speakers' display names
// (`speakers.json`) and what an offline re-transcription left in `metadata.json`. Every
// function blocks on the disk; none needs the database. Errors are the texts answered to
// the page.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::history {

// The value `speakers.json` holds, of any JSON type; {} when there is no file or its text is
// not JSON.
Result<nlohmann::ordered_json> api_get_speaker_names(const std::string& folder_path);

// Sets the trimmed `name` for `speaker_id`, or removes the entry when the trimmed name is
// empty, and replaces the file through ".speakers.json.tmp". A file that exists but cannot
// be read as text is an error and stays untouched; text that is not a JSON object is
// replaced. Calls are serialised process-wide, so quick successive renames all survive.
Result<void> api_set_speaker_name(const std::string& folder_path, const std::string& speaker_id,
                                  const std::string& name);

// The speaker names of several folders as one speakers.json in `target_folder` (written only
// when any name is found). A speaker id named in more than one source keeps its first name:
// the merged segments keep their ids, so one id cannot carry two names.
Result<void> merge_speaker_names(const std::vector<std::string>& source_folders, const std::string& target_folder);

// duration_seconds, elapsed_seconds, model, retranscribed_at, warnings; {} without a
// metadata.json.
Result<nlohmann::ordered_json> api_get_offline_recognition_info(const std::string& folder_path);

// `retranscribed_model` when it is a text, else "".
Result<std::string> api_get_retranscribed_model(const std::string& folder_path);

}  // namespace ql::history
