/*
 * Provides two commands and registers them for blocking execution: one reports the executable's
 * modification time with the application version, the other opens the folder that app_log_dir
 * finds. Each answers through a Result and keeps no state of its own between calls.
 */
#include "diagnostics/diag_commands.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "common/log.h"
#include "diagnostics/diag_bundle.h"
#include "platform/open/open_folder.h"
#include "platform/process/system_facts.h"
#include "shared/text_utils.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::diagnostics {
namespace {

namespace fs = std::filesystem;
constexpr const char* LOG_TARGET = "app_lib::diagnostics";

}  // namespace

Result<nlohmann::ordered_json> get_build_info() {
    const auto exe = platform::executable_path();
    if (!exe) return Error{ErrorKind::NotFound, "cannot find the running executable's path"};
    nlohmann::ordered_json info;
    // Set first so that the key is present, and stands ahead of version in the ordered output,
    // even when the time cannot be read or lies before 1970.
    info["exeModifiedUnix"] = nullptr;
    std::error_code ec;
    const auto written = fs::last_write_time(*exe, ec);
    if (!ec) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::file_clock::to_sys(written).time_since_epoch())
                              .count();
        if (secs >= 0) info["exeModifiedUnix"] = secs;
    }
    info["version"] = QL_APP_VERSION;
    return info;
}

Result<std::string> open_log_folder() {
    const auto dir = app_log_dir();
    if (!dir) return keyed_error(ErrorKind::NotFound, message_keys::LOG_DIR_NOT_FOUND, {});
    // Used for messages and the answer only. The folder is opened through the original path, whose
    // bytes need not be valid UTF-8.
    const std::string shown = shared::utf8_lossy(dir->native());
    std::error_code ec;
    // app_log_dir does not test a folder it derives from the log file variable, so a missing one
    // is caught here.
    if (!fs::exists(fs::status(*dir, ec))) return keyed_error(ErrorKind::NotFound, message_keys::LOG_DIR_MISSING, {{"path", shown}});
    if (auto opened = platform::open_folder(*dir); !opened)
        return keyed_error(ErrorKind::Process, message_keys::OPEN_LOG_DIR_FAILED, {{"error", opened.error()}});
    log_info(LOG_TARGET, "Opened log folder: {}", shown);
    return shown;
}

void register_diagnostics_commands(dispatch::Registry& r) {
    // Both touch the file system, and the file manager may take a moment to start.
    r.bind("get_build_info", &get_build_info, dispatch::RunOn::Blocking);
    r.bind("open_log_folder", &open_log_folder, dispatch::RunOn::Blocking);
}

}  // namespace ql::diagnostics
