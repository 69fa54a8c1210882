#pragma once
// Desktop toasts through the notification server of the session bus.
//
// show_toast is a synchronous D-Bus call: run it on the blocking pool, never on the GTK
// thread. Only a title and a body are sent; urgency and time-out are the server's choice.

#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::platform::notify {

// Names the application to the notification server. Idempotent; show_toast calls it with
// `app_name` "Quorumlane" when nobody has.
Result<void> init_notifications(std::string_view app_name);

// Shows one toast. The body is markup-escaped when the server announces "body-markup", so
// it shows exactly as given. The error text is the server's (or the bus's).
Result<void> show_toast(const std::string& title, const std::string& body);

}  // namespace ql::platform::notify
