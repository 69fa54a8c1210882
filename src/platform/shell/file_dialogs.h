#pragma once
// The application's file dialogs. Each blocks until the user has chosen, so callers run it as
// a blocking job, never on the main thread. Start-up installs the shell's dialogs as the
// presenter (file_dialog_presenter.h); without one every dialog answers none, as if cancelled.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::platform::shell {

struct FileDialogRequest {
    enum class Mode { OpenFile, PickFolder, SaveFile } mode = Mode::OpenFile;
    std::string filter_name;              // empty: no filter
    std::vector<std::string> extensions;  // without the leading dot
    std::string proposed_name;            // SaveFile only
    std::string title;                    // what the dialog is for; empty: the system's own
    std::string lang{};                   // the asking page's interface language, for the buttons
};

// The dialog's accept and cancel button labels in `lang` (the codes above), both empty for any
// other code, which leaves GTK's own labels in the system's language; and the name of the
// "All files" filter an open dialog offers beside its own.
struct DialogLabels {
    std::string accept;
    std::string cancel;
    std::string all_files;
};
DialogLabels dialog_labels(FileDialogRequest::Mode mode, std::string_view lang);

using FileDialogPresenter = std::function<std::optional<std::string>(const FileDialogRequest&)>;
void set_file_dialog_presenter(FileDialogPresenter presenter);

// A filter name in the five interface languages, and the program's own name for a caller
// without one (as the dialogs were always named).
struct FilterNames {
    const char* en;
    const char* zh;
    const char* zh_hant;
    const char* ko;
    const char* ja;
    const char* own;
};
// `lang` is the interface language of the page that asks ("en", "zh", "zh-Hant", "ko", "ja");
// any other code, or none, gives the program's own name.
std::string filter_name_in(const FilterNames& names, std::string_view lang);

// The path the user chose, which is remembered as picked; none when cancelled.
std::optional<std::string> present_file_dialog(const FileDialogRequest& request);
// One folder, under the given title; no starting folder or filter.
std::optional<std::string> pick_folder(std::string title);

}  // namespace ql::platform::shell
