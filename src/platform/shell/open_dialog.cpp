#include "platform/shell/open_dialog.h"

#include <gtk/gtk.h>

namespace ql::platform::shell {
namespace {

struct DialogState {
    GtkFileChooserNative* dialog;
    bool multiple;
    std::function<void(Result<nlohmann::ordered_json>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
    nlohmann::ordered_json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (GSList* it = files; it; it = it->next) {
            list.push_back(static_cast<const char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
        if (state->multiple) answer = list;
        else if (!list.empty()) answer = list.front();
    }
    g_object_unref(state->dialog);
    state->done(std::move(answer));
}

std::string text_of(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void show_open_dialog(const nlohmann::json& options, std::function<void(Result<nlohmann::ordered_json>)> done) {
    if (!options.is_object()) {
        done(Error{ErrorKind::InvalidInput, "dialog options must be an object"});
        return;
    }
    const bool directory = flag_of(options, "directory");
    const bool multiple = flag_of(options, "multiple");
    const std::string title = text_of(options, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    const std::string default_path = text_of(options, "defaultPath");
    if (!default_path.empty()) {
        if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        else
            gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& f : *filters) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
            if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
                for (const auto& e : *ext)
                    if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
    }
    auto* state = new DialogState{dialog, multiple, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace ql::platform::shell
