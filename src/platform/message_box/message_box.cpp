#include "platform/message_box/message_box.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdlib>
#include <vector>

#include "platform/process/system_facts.h"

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
    std::vector<guint> watches;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        watches.push_back(g_unix_signal_add(
            sig,
            [](gpointer d) -> gboolean {
                gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
                return G_SOURCE_CONTINUE;
            },
            dialog));
    gtk_dialog_run(GTK_DIALOG(dialog));
    for (guint id : watches) g_source_remove(id);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace ql::platform
