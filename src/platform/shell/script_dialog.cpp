#include "platform/shell/script_dialog.h"

#include <memory>

namespace ql::platform::shell {
namespace {

// Lives as long as the message box; the page waits until the box is gone.
struct Pending {
    WebKitScriptDialog* dialog;
    GtkWidget* entry;  // prompt only
    bool accepted = false;
    std::string text{};
};

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pending->accepted = response == GTK_RESPONSE_OK;
    if (pending->accepted && pending->entry) pending->text = gtk_entry_get_text(GTK_ENTRY(pending->entry));
    gtk_widget_destroy(GTK_WIDGET(box));
}

// Also reached when the parent window goes first, so the page is never left waiting.
void on_destroy(GtkWidget*, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(pending->dialog, pending->accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Not setting a text answers null, as Cancel does.
            if (pending->accepted) webkit_script_dialog_prompt_set_text(pending->dialog, pending->text.c_str());
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT: break;
    }
    webkit_script_dialog_close(pending->dialog);
    webkit_script_dialog_unref(pending->dialog);
}

}  // namespace

void show_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
    }
    auto* pending = new Pending{webkit_script_dialog_ref(dialog), entry};
    g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), pending);
    g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), pending);
    gtk_widget_show_all(box);
    // Enter answers OK, as in a browser; a prompt's text is typed first.
    gtk_widget_grab_focus(entry ? entry : gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK));
}

}  // namespace ql::platform::shell
