/*
 * Joins the application identifier to the user data folder, or returns NotFound when the platform
 * reports no such folder.
 */
#include "database/app_data_dir.h"

#include "platform/process/system_facts.h"

namespace ql::database {

Result<std::filesystem::path> resolve_app_data_dir() {
    auto data = platform::user_data_home();
    if (!data) return Error{ErrorKind::NotFound, "unknown path: neither XDG_DATA_HOME nor HOME is set"};
    return *data / APP_IDENTIFIER;
}

}  // namespace ql::database
