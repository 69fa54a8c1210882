#pragma once
// The web view's own dialogs (alert, confirm, prompt, leaving the page), shown by the shell
// under the application's name instead of WebKit's "JavaScript - <address>" title.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ql::platform::shell {

// Shows the dialog modal to `parent` without blocking the main loop and answers the page when
// the user has chosen; closing the dialog any other way answers as Cancel. Main thread.
void show_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog);

}  // namespace ql::platform::shell
