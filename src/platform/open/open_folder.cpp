/*
 * Opens a folder in up to two attempts: GIO's default handler for its URI, then xdg-open as a
 * spawned process. The first success ends the function. Of the two attempts, only the second one's
 * failure reaches the caller; the first one's is logged at debug level. Both start the program
 * with the start-up environment.
 */
#include "platform/open/open_folder.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "common/log.h"
#include "platform/open/user_launch_context.h"
#include "platform/process/startup_environment.h"

namespace ql::platform {

namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::open";

struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GFree {
    void operator()(gchar* p) const noexcept { g_free(p); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace

Result<void> open_folder(const std::filesystem::path& folder) {
    // g_filename_to_uri accepts only absolute paths, so a relative folder is resolved against the
    // current directory first.
    std::string path = std::filesystem::absolute(folder).string();
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    if (!uri) return Error{ErrorKind::InvalidInput, error ? error->message : "invalid folder path"};

    raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.get(), new_user_launch_context().get(), &raw)) return {};
    error.reset(raw);
    log_debug(LOG_TARGET, "no default handler for the folder ({}); trying xdg-open",
              error ? error->message : "unknown");

    // argv: the program and the path as one element; G_SPAWN_SEARCH_PATH finds xdg-open.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(path.c_str()), nullptr};
    // The slot must be null again before GLib may write a new error to it; error still owns the
    // previous one.
    raw = nullptr;
    auto environment = startup_environment();
    auto envp = environment_pointers(environment);
    // Without DO_NOT_REAP_CHILD GLib detaches the child itself: no zombie, no handle kept.
    if (!g_spawn_async(nullptr, argv, envp.data(),
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &raw)) {
        error.reset(raw);
        return Error{ErrorKind::Process, error ? error->message : "cannot start xdg-open"};
    }
    return {};
}

}  // namespace ql::platform
