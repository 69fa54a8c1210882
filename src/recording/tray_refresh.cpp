/*
 * Holds one process-wide refresh callback, which set_tray_menu_refresh replaces and
 * refresh_tray_menu calls.
 */
#include "recording/tray_refresh.h"

#include <mutex>
#include <utility>

namespace ql::recording {
namespace {

std::mutex g_mutex;
std::function<void(dispatch::AppHandle&)> g_refresh;

}  // namespace

void set_tray_menu_refresh(std::function<void(dispatch::AppHandle&)> refresh) {
    std::lock_guard lock(g_mutex);
    g_refresh = std::move(refresh);
}

void refresh_tray_menu(dispatch::AppHandle& app) {
    std::function<void(dispatch::AppHandle&)> refresh;
    {
        // Copied under the lock but called outside it, so the callback can install another without
        // deadlocking.
        std::lock_guard lock(g_mutex);
        refresh = g_refresh;
    }
    if (refresh) refresh(app);
}

}  // namespace ql::recording
