/*
 * Sends a desktop toast through libnotify and turns failures into Result errors. show_toast first
 * makes sure the library is initialised, then holds show_lock while it asks the server for its
 * capabilities, prepares the body and sends the toast. init_lock is released before show_lock is
 * taken, so the two are not nested.
 */
#include "platform/notify/toast.h"

#include <memory>
#include <mutex>

#include <libnotify/notify.h>

namespace ql::platform::notify {
namespace {

constexpr const char* DEFAULT_APP_NAME = "Quorumlane";

std::mutex init_lock;
// The library keeps process-wide state (its proxy, its list of shown toasts) without locks
// of its own: one toast at a time.
std::mutex show_lock;

struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
struct GFree {
    void operator()(gchar* p) const noexcept { g_free(p); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using NotificationPtr = std::unique_ptr<NotifyNotification, GObjectUnref>;
using CharPtr = std::unique_ptr<gchar, GFree>;

bool server_has_body_markup() {
    GList* caps = notify_get_server_caps();
    bool found = false;
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) found = true;
    // The caller owns both the list and its strings, so both are freed here.
    g_list_free_full(caps, g_free);
    return found;
}

}  // namespace

Result<void> init_notifications(std::string_view app_name) {
    std::lock_guard guard(init_lock);
    // The first name wins: a later call with another name succeeds and changes nothing.
    if (notify_is_initted()) return {};
    if (!notify_init(std::string(app_name).c_str()))
        return Error{ErrorKind::Unsupported, "the notification library could not be initialised"};
    return {};
}

Result<void> show_toast(const std::string& title, const std::string& body) {
    if (auto r = init_notifications(DEFAULT_APP_NAME); !r) return r;
    std::lock_guard guard(show_lock);
    // The server renders a markup body; escaped, "R&D <Q3>" shows as typed.
    CharPtr escaped;
    // Without the capability escaped stays null and the raw body is sent, since such a server
    // would show "&amp;" literally.
    if (server_has_body_markup()) escaped.reset(g_markup_escape_text(body.c_str(), -1));
    NotificationPtr n(notify_notification_new(title.c_str(), escaped ? escaped.get() : body.c_str(), nullptr));
    GError* raw = nullptr;
    const bool shown = notify_notification_show(n.get(), &raw);
    ErrorPtr error(raw);
    if (!shown) return Error{ErrorKind::Io, error ? error->message : "the notification server did not answer"};
    return {};
}

}  // namespace ql::platform::notify
