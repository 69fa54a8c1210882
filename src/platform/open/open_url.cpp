/*
 * Checks that the text is a web address, then launches its default handler through GIO with the
 * user's start-up environment.
 */
#include "platform/open/open_url.h"

#include <gio/gio.h>

#include "platform/open/user_launch_context.h"
#include "platform/open/web_address.h"

namespace ql::platform {

Result<void> open_web_url(const std::string& url) {
    if (!is_web_uri(url)) return Error{ErrorKind::InvalidInput, "only http and https links are opened"};
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), new_user_launch_context().get(), &error)) return {};
    // The message is copied before the GError that holds it is freed.
    std::string message = error ? error->message : "no handler for the link";
    if (error) g_error_free(error);
    return Error{ErrorKind::Process, std::move(message)};
}

}  // namespace ql::platform
