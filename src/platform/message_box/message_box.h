#pragma once
// A modal error message for start-up failures: standard error always, and a dialog when a
// display is available.

#include <string>

namespace ql::platform {

// Blocks until the user dismisses the dialog (or returns at once without a display).
void show_error_message_box(const std::string& caption, const std::string& text);

}  // namespace ql::platform
