#pragma once
// One tray icon (a StatusNotifierItem with its menu, through libayatana-appindicator3).
// Every operation runs on the main thread; the calling thread waits for it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/tray/tray_menu_rows.h"

namespace ql::platform::tray {

struct TrayIconOptions {
    std::string id{};
    std::string title{};               // what the desktop shows as the icon's name
    std::filesystem::path icon_png{};  // an image file the desktop reads
    Menu menu{};
    // The id of a chosen row; on the main thread.
    std::function<void(const std::string& id)> on_item{};
};

class TrayIcon {
public:
    static Result<std::unique_ptr<TrayIcon>> create(TrayIconOptions options);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    Result<void> set_menu(const Menu& menu);

private:
    struct Impl;
    TrayIcon();
    std::unique_ptr<Impl> impl_;
};

// Writes 8-bit RGBA pixels as a PNG file.
Result<void> write_icon_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                            const std::vector<std::uint8_t>& rgba);

}  // namespace ql::platform::tray
