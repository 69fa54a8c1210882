#include "model_download/register_model_commands.h"

#include "dispatch/registry.h"
#include "model_download/download.h"
#include "model_download/model_import.h"
#include "model_download/model_jobs.h"

namespace ql::model_download {

void register_model_commands(dispatch::Registry& r) {
    r.bind("get_downloadable_models",
           []() -> Result<std::vector<nlohmann::ordered_json>> { return get_downloadable_models(); });
    r.bind("delete_model", [](std::string model_id) { return delete_model(model_id); });
    r.bind("cancel_model_download", [](std::string model_id) { return cancel_model_download(model_id); });
    r.bind("download_model", [](std::string model_id, std::optional<std::uint64_t> source_index,
                                dispatch::AppHandle& app) { return download_model(app.events(), model_id, source_index); });
    // Both hold their thread while the dialog is open and the copy runs: on the blocking
    // pool, so two open dialogs cannot take the task pool from every other command.
    using dispatch::RunOn;
    r.bind("import_model_file", [](std::string model_id, std::optional<std::string> lang, dispatch::AppHandle& app) {
        return import_model(app.events(), model_id, false, lang.value_or(""));
    }, RunOn::Blocking);
    r.bind("import_model_folder", [](std::string model_id, dispatch::AppHandle& app) {
        return import_model(app.events(), model_id, true);
    }, RunOn::Blocking);
}

}  // namespace ql::model_download
