/*
 * Creates the tray icon from the stored image and takes it down again. The image must be set
 * first; create_tray writes it to a PNG file, builds the icon, and registers it so that menu
 * updates can find it by id. One mutex guards the stored image, the icon and the folder path that
 * both ends share.
 */
#include "tray/tray.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include "dispatch/app_handle.h"
#include "platform/tray/tray_icon.h"
#include "tray/tray_actions.h"
#include "tray/tray_menu.h"

namespace ql::tray {
namespace {

namespace fs = std::filesystem;

struct IconImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

std::mutex g_mutex;
IconImage g_image;
std::shared_ptr<platform::tray::TrayIcon> g_icon;
fs::path g_icon_dir;  // this process's runtime folder for the icon file; empty when none

// Adapts the platform icon to the interface in the tray registry and shares ownership of it, so a
// menu update under way keeps the icon alive.
class PlatformTray : public TrayHandle {
public:
    explicit PlatformTray(std::shared_ptr<platform::tray::TrayIcon> icon) : icon_(std::move(icon)) {}
    Result<void> set_menu(const platform::tray::Menu& menu) override { return icon_->set_menu(menu); }

private:
    std::shared_ptr<platform::tray::TrayIcon> icon_;
};

// The desktop reads the icon from a file: a private folder of this process under the
// runtime folder, removed again with the icon.
Result<fs::path> write_icon_file(const IconImage& image) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty variable falls back to the temporary directory.
    const fs::path base = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path();
    // The process id keeps two running instances from sharing a folder.
    const fs::path dir = base / ("quorumlane-tray-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error{ErrorKind::Io, "create '" + dir.string() + "': " + ec.message()};
    {
        std::lock_guard lock(g_mutex);
        // Stored as soon as the folder exists, so destroy_tray can remove it even if a later step
        // fails.
        g_icon_dir = dir;
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    const fs::path file = dir / (std::string(TRAY_ITEM_ID) + ".png");
    if (auto written = platform::tray::write_icon_png(file, image.width, image.height, image.rgba); !written)
        return written.error();
    return file;
}

}  // namespace

void set_tray_icon_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
    std::lock_guard lock(g_mutex);
    g_image = {width, height, std::move(rgba)};
}

Result<void> create_tray(dispatch::AppHandle& app) {
    IconImage image;
    {
        // The image is copied and the lock released, because write_icon_file takes the same mutex,
        // which is not recursive.
        std::lock_guard lock(g_mutex);
        image = g_image;
    }
    auto menu = build_tray_menu(TrayRecordingState::Stopped);
    if (image.rgba.empty()) return Error{ErrorKind::Internal, "Failed to load app_icon.ico for tray"};
    auto file = write_icon_file(image);
    if (!file) return Error{ErrorKind::Internal, "Failed to load app_icon.ico for tray"};
    // The item callback keeps a reference to app, so app must outlive the icon.
    auto icon = platform::tray::TrayIcon::create({
        .id = TRAY_ITEM_ID,
        .title = "Quorumlane",
        .icon_png = *file,
        .menu = std::move(menu),
        .on_item = [&app](const std::string& id) { handle_tray_menu_event(app, id); },
    });
    if (!icon) return icon.error();
    std::shared_ptr<platform::tray::TrayIcon> shared(std::move(*icon));
    {
        std::lock_guard lock(g_mutex);
        g_icon = shared;
    }
    // Registered before the update, which looks the tray up by id and would otherwise find none.
    register_tray(TRAY_ID, std::make_shared<PlatformTray>(shared));
    update_tray_menu(app);
    return {};
}

void destroy_tray() {
    // Removed from the registry first, so later menu updates find no tray and the registry's share
    // of the icon is gone before the reset.
    unregister_tray(TRAY_ID);
    std::lock_guard lock(g_mutex);
    g_icon.reset();
    if (!g_icon_dir.empty()) {
        std::error_code ec;
        fs::remove_all(g_icon_dir, ec);
        g_icon_dir.clear();
    }
}

}  // namespace ql::tray
