/*
 * Ends a recording and then tidies up the application around it. `stop_recording_body` waits out a
 * start in progress, runs the recording layer's stop, and only after that clears the flag,
 * refreshes the tray, empties the subtitles, creates the save folder and shows the notification.
 * The command and the background stop share this body; a separate listener clears the flag for
 * stops that come from elsewhere.
 */
#include "app/commands/stop_recording_command.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "dispatch/startup_slots.h"
#include "dispatch/registry.h"
#include "app/commands/recording_flags.h"
#include "common/json.h"
#include "common/log.h"
#include "notifications/recording_notifications.h"
#include "shared/recording_flags.h"
#include "recording/start_flows.h"
#include "recording/stop_entry.h"
#include "subtitle/subtitle_buffer.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

bool ascii_iequals(std::string_view a, std::string_view b) {
    // The size test must come first: this form of `std::equal` reads as many characters from `b`
    // as `a` has. The casts matter because `tolower` is undefined for negative `char` values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// A path that needs no folder counts as success, as does a folder that is already there.
Result<void> ensure_save_folder(const std::string& save_path) {
    auto folder = save_folder_of(save_path);
    if (!folder) return {};
    std::error_code ec;
    // A failed check also reads as "not there"; `create_directories` then sets `ec` afresh, and
    // that result decides.
    if (std::filesystem::exists(*folder, ec)) return {};
    log_info(LOG_TARGET, "Creating directory: {}", json::debug_string(folder->string()));
    std::filesystem::create_directories(*folder, ec);
    if (ec) {
        auto text = fmt::format("Failed to create save directory: {}", ec.message());
        log_error(LOG_TARGET, "{}", text);
        return Error{ErrorKind::Io, std::move(text)};
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> save_folder_of(const std::string& save_path) {
    const auto trimmed = trim(save_path);
    // Both null devices are names to discard output, not files in a folder. The test runs on the
    // trimmed text, so " NUL " matches as well.
    if (trimmed.empty() || ascii_iequals(trimmed, "nul") || trimmed == "/dev/null") return std::nullopt;
    auto parent = std::filesystem::path(trimmed).parent_path();
    // On a POSIX system "/data/rec/a.wav" gives "/data/rec", while "a.wav" (empty parent) and
    // "rec/a.wav" (relative parent) give none.
    if (parent.empty() || !parent.is_absolute()) return std::nullopt;
    return parent;
}

Result<void> stop_recording_body(dispatch::AppHandle& app, const std::string& save_path,
                                 const recording::StopServices& services) {
    log_info(LOG_TARGET, "Attempting to stop recording...");
    // A start still inside its steps is stopped once it has ended, not skipped or cut across.
    recording::wait_for_start_to_end();
    // Read only after the wait above, since a start still running could yet set it. Stopping twice
    // is therefore a success that does nothing.
    if (!shared::IS_RECORDING.load()) {
        log_info(LOG_TARGET, "Recording is already stopped");
        return {};
    }
    auto tray = [&] {
        if (services.update_tray_menu) services.update_tray_menu(app);
    };
    // A failed stop still clears the flag and refreshes the tray, but skips the subtitles, the
    // folder and the notification.
    if (auto stopped = recording::stop_recording(app, recording::RecordingArgs{save_path}, services); !stopped) {
        log_error(LOG_TARGET, "Failed to stop audio recording: {}", stopped.error().message);
        app_recording_flag = false;
        tray();
        return Error{stopped.error().kind, fmt::format("Failed to stop recording: {}", stopped.error().message)};
    }
    // Another stop is still at work, so this call leaves the flag, the tray and the remaining
    // steps alone; clearing the flag here would announce the end too early.
    if (shared::stop_in_progress.load()) {
        log_info(LOG_TARGET, "stop_recording 与另一路停止流程并行：由执行中的那一路负责收尾标志");
        return {};
    }
    app_recording_flag = false;
    tray();
    subtitle::subtitle_buffer().clear();
    // An error here is returned although the recording has already stopped and the flag is
    // cleared; the notification is then not shown.
    if (auto folder = ensure_save_folder(save_path); !folder) return folder;
    // A notification that cannot be shown is only logged, and the stop still counts as successful.
    auto shown = notifications::show_recording_stopped_notification(app, app.state().try_get<dispatch::NotificationSlot>());
    if (!shown) log_error(LOG_TARGET, "Failed to show recording stopped notification: {}", shown.error().message);
    else log_info(LOG_TARGET, "Successfully showed recording stopped notification");
    return {};
}

void register_stop_recording_command(dispatch::Registry& r) {
    // The stop waits up to minutes for transcription, translation and the save.
    r.bind(
        "stop_recording",
        [](const recording::RecordingArgs& args, dispatch::AppHandle& app) {
            return stop_recording_body(app, args.save_path);
        },
        dispatch::RunOn::Blocking);
    // The empty path makes `save_folder_of` return none, so no folder is created. No caller waits
    // for the result, which is dropped; failures are logged inside the body.
    recording::set_background_stop([](dispatch::AppHandle& app) { (void)stop_recording_body(app, ""); });
    // A stop from the tray (or any other caller of the stop sequence) ends the recording as
    // well: a later quit must not wait for a recording that is gone.
    recording::set_stop_ended_listener([] { app_recording_flag = false; });
}

}  // namespace ql::app
