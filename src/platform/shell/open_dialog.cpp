/*
 * Turns caller options into native GTK file choosers and reports the user's choice through a
 * callback. Each show function moves the callback into a heap-allocated state beside the dialog,
 * connects a response handler and returns with the dialog still open. The handler takes ownership
 * of that state, reads the chosen paths, drops the dialog reference and only then calls back.
 */
#include "platform/shell/open_dialog.h"

#include <string_view>

#include <gtk/gtk.h>

#include "platform/shell/shell_window_impl.h"

namespace ql::platform::shell {
namespace {

// Carries one open dialog from show_open_dialog to its response. `multiple` is kept because it
// decides the shape of the answer, a list or a single path.
struct DialogState {
    GtkFileChooserNative* dialog;
    bool multiple;
    std::function<void(Result<nlohmann::ordered_json>)> done;
};

// Dialogs belong to the main window: the window manager keeps them above it and centred on it.
GtkWindow* dialog_parent_window() {
    // Stays null when no visible window carries the main label; the dialog then opens without a
    // parent.
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it && !found; it = it->next) {
        auto* window = GTK_WINDOW(it->data);
        const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), WINDOW_LABEL_KEY));
        if (label && std::string_view(label) == MAIN_WINDOW_LABEL && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
    }
    // Only the list itself belongs to the caller; the windows in it are borrowed and must not be
    // unreferenced.
    g_list_free(toplevels);
    return found;
}

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Taking ownership here frees the state on every way out, so this handler may run only once
    // per dialog.
    std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
    // Any response other than accept leaves this JSON null, which is the cancelled answer.
    nlohmann::ordered_json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (GSList* it = files; it; it = it->next) {
            list.push_back(static_cast<const char*>(it->data));
            // The JSON string already holds its own copy, so the name GTK allocated can go.
            g_free(it->data);
        }
        g_slist_free(files);
        // Accepting /a and /b with `multiple` answers ["/a","/b"]; a single choice answers "/a".
        // An empty list stays [] with `multiple` and null without it.
        if (state->multiple) answer = list;
        else if (!list.empty()) answer = list.front();
    }
    // The creation reference ends here, before the callback, so the callback may open another
    // dialog or throw without leaking this one.
    g_object_unref(state->dialog);
    state->done(std::move(answer));
}

std::string text_of(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    // A missing key and a value of another type both read as empty, so a title of 5 acts like no
    // title.
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// GTK's own label, in the system's language, for an empty one.
const char* label_or_null(const std::string& label) { return label.empty() ? nullptr : label.c_str(); }

bool flag_of(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    // Only a JSON true counts; 1 or "true" reads as false.
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// "*.wav" that also matches "A.WAV" and "a.Wav": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
    std::string out = "*.";
    for (char c : extension) {
        // Only ASCII letters change case; digits and the bytes of UTF-8 characters pass through
        // unchanged. For example, "mp3" becomes "*.[mM][pP]3".
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (lower == upper) out += c;
        else out += std::string{'[', lower, upper, ']'};
    }
    return out;
}

// No extensions: every file.
void add_filter(GtkFileChooser* chooser, const std::string& name, const std::vector<std::string>& extensions) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    if (extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    for (const auto& e : extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

// The save dialog's counterpart of DialogState, freed by on_save_response.
struct SaveState {
    GtkFileChooserNative* dialog;
    std::function<void(std::optional<std::string>)> done;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<SaveState> state(static_cast<SaveState*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A null name, for a choice with no local path, leaves `chosen` empty and so answers like
        // a cancel.
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = file;
            g_free(file);
        }
    }
    g_object_unref(state->dialog);
    state->done(std::move(chosen));
}

}  // namespace

void show_save_dialog(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
    // Native dialogs are not owned by the toolkit: this reference keeps the dialog alive until
    // on_save_response drops it.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), dialog_parent_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
        label_or_null(options.accept_label), label_or_null(options.cancel_label));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The user's downloads folder, else home; never the program's working folder.
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const bool has_downloads = downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR);
    gtk_file_chooser_set_current_folder(chooser, has_downloads ? downloads : g_get_home_dir());
    // Sets only the text of the name field, so the file need not exist.
    if (!options.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, options.proposed_name.c_str());
    // A filter name without extensions still adds a filter, one that matches every file.
    if (!options.filter_name.empty() || !options.extensions.empty())
        add_filter(chooser, options.filter_name, options.extensions);
    auto* state = new SaveState{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_open_dialog(const nlohmann::json& options, std::function<void(Result<nlohmann::ordered_json>)> done) {
    if (!options.is_object()) {
        // This answer arrives before the function returns, unlike those given by the response
        // handler.
        done(Error{ErrorKind::InvalidInput, "dialog options must be an object"});
        return;
    }
    const bool directory = flag_of(options, "directory");
    const bool multiple = flag_of(options, "multiple");
    const std::string title = text_of(options, "title");
    const std::string accept = text_of(options, "acceptLabel");
    const std::string cancel = text_of(options, "cancelLabel");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), dialog_parent_window(),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, label_or_null(accept),
        label_or_null(cancel));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    const std::string default_path = text_of(options, "defaultPath");
    if (!default_path.empty()) {
        // An existing folder is opened itself; any other path is taken as a file, so /home/u/a.wav
        // opens /home/u with a.wav selected.
        if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        else
            gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& f : *filters) {
            // Malformed entries are skipped rather than failing the whole dialog.
            if (!f.is_object()) continue;
            std::vector<std::string> extensions;
            if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
                for (const auto& e : *ext)
                    if (e.is_string()) extensions.push_back(e.get<std::string>());
            // Non-string extensions were dropped above, so a list such as [1, 2] arrives empty and
            // the filter matches every file.
            add_filter(chooser, text_of(f, "name"), extensions);
        }
    }
    auto* state = new DialogState{dialog, multiple, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace ql::platform::shell
