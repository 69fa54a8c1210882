#pragma once
// The application's three file dialogs. Each blocks until the user has chosen, so callers
// run it as a blocking job, never on the main thread. The shell's dialog layer installs
// the presenter; without one every dialog answers none, as if cancelled.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::shared {

struct FileDialogRequest {
    enum class Mode { OpenFile, PickFolder, SaveFile } mode = Mode::OpenFile;
    std::string filter_name;              // empty: no filter
    std::vector<std::string> extensions;  // without the leading dot
    std::string proposed_name;            // SaveFile only
};

using FileDialogPresenter = std::function<std::optional<std::string>(const FileDialogRequest&)>;
void set_file_dialog_presenter(FileDialogPresenter presenter);

enum class ImportKind { Archive, GgufFile, Folder };
// Kind 0 is an archive, 1 a GGUF file, any other value a folder.
ImportKind import_kind_from_index(int kind);

// `lang` is the interface language of the page that asks ("en", "zh", "zh-Hant", "ko", "ja"); the
// filter is named in it. Without one the names are the program's own.
FileDialogRequest model_import_request(ImportKind kind, std::string_view lang = {});
FileDialogRequest audio_file_request(std::string_view lang = {});
FileDialogRequest speech_audio_save_request(std::string proposed_name, std::string extension,
                                            std::string_view lang = {});

std::optional<std::string> pick_model_import_path(ImportKind kind, std::string_view lang = {});
std::optional<std::string> pick_audio_file(std::string_view lang = {});
std::optional<std::string> pick_speech_audio_save_path(std::string proposed_name, std::string extension,
                                                       std::string_view lang = {});
// One folder; no title, starting folder or filter.
std::optional<std::string> pick_folder();

}  // namespace ql::shared
