#pragma once
// The tray's behaviour over replaceable services: the menu refresh from the recording flags,
// the status lines of tray actions, and the menu items' handlers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/tray/tray_menu_rows.h"
#include "tray/tray_state.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::tray {

inline constexpr const char* TRAY_ID = "main-tray";
// The item's Id on the desktop's tray (StatusNotifierItem): the program's name, by which the
// desktop tells its items apart and remembers their settings.
inline constexpr const char* TRAY_ITEM_ID = "quorumlane";

// What the tray does to the icon; the platform icon in the program, a recorder in tests.
class TrayHandle {
public:
    virtual ~TrayHandle() = default;
    virtual Result<void> set_menu(const platform::tray::Menu& menu) = 0;
};

// The process's tray icons by id.
void register_tray(const std::string& id, std::shared_ptr<TrayHandle> tray);
void unregister_tray(const std::string& id);
std::shared_ptr<TrayHandle> find_tray(const std::string& id);

struct TrayServices {
    std::function<bool()> is_recording;
    std::function<bool()> is_paused;
    std::function<Result<void>(dispatch::AppHandle&)> pause;
    std::function<Result<void>(dispatch::AppHandle&)> resume;
    std::function<Result<void>(dispatch::AppHandle&, const std::string& save_path)> stop;
    std::function<Result<std::filesystem::path>()> app_data_dir;
    // Runs a job in the background.
    std::function<void(std::function<void()>)> spawn;
    std::chrono::milliseconds refresh_delay{100};
};

// Recording control, the blocking pool and the application data folder.
TrayServices default_tray_services();
// Tests replace the services; null restores the defaults.
void set_tray_services(std::shared_ptr<const TrayServices> services);

TrayRecordingState get_current_recording_state();
// Reads the flags and sets the menu they show, unless a later refresh or status line has
// already set its own.
void update_tray_menu_async(dispatch::AppHandle& app);
// Runs update_tray_menu_async in the background after the services' refresh delay.
void refresh_tray_menu_later(dispatch::AppHandle& app);
void set_tray_intermediate_state(dispatch::AppHandle& app, TrayRecordingState state);
void handle_tray_menu_event(dispatch::AppHandle& app, const std::string& id);
void show_main_window(dispatch::AppHandle& app);

// "recording-" + local time "%Y-%m-%dT%H-%M-%S" + ".wav"
std::string tray_stop_file_name(std::chrono::system_clock::time_point now);

}  // namespace ql::tray
