#include "platform/message_box/message_box.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string_view>

#include "platform/process/system_facts.h"
#include "platform/shell/termination_signals.h"

namespace ql::platform {

void show_error_message_box(const std::string& caption, const std::string& text) {
    write_stderr(caption + ": " + text + "\n");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return;
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    // A logout, `kill` or Ctrl-C ends the dialog as its button does: nobody may be there to press it.
    // The watch also hands over a signal held since the process began (one that came while the
    // dialog was being built was otherwise lost, and the dialog waited for ever).
    {
        auto signals = shell::TerminationSignals::watch(
            [dialog](std::string_view) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE); });
        gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace ql::platform
