#include "shared/file_dialogs.h"

#include <mutex>

#include "common/log.h"
#include "shared/picked_files.h"

namespace ql::shared {
namespace {

constexpr const char* LOG_TARGET = "app_lib::dialogs";

std::mutex presenter_mutex;
FileDialogPresenter presenter;

std::optional<std::string> present(const FileDialogRequest& request) {
    FileDialogPresenter p;
    {
        std::lock_guard lock(presenter_mutex);
        p = presenter;
    }
    if (!p) {
        log_warn(LOG_TARGET, "no file dialog is available; treating the dialog as cancelled");
        return std::nullopt;
    }
    auto chosen = p(request);
    if (chosen) remember_picked_path(*chosen);
    return chosen;
}

}  // namespace

void set_file_dialog_presenter(FileDialogPresenter p) {
    std::lock_guard lock(presenter_mutex);
    presenter = std::move(p);
}

ImportKind import_kind_from_index(int kind) {
    if (kind == 0) return ImportKind::Archive;
    if (kind == 1) return ImportKind::GgufFile;
    return ImportKind::Folder;
}

FileDialogRequest model_import_request(ImportKind kind) {
    switch (kind) {
        case ImportKind::Archive:
            return {FileDialogRequest::Mode::OpenFile, "模型压缩包", {"tar.bz2", "tar.gz", "tgz", "zip"}, {}};
        case ImportKind::GgufFile: return {FileDialogRequest::Mode::OpenFile, "GGUF 模型", {"gguf"}, {}};
        case ImportKind::Folder: break;
    }
    return {FileDialogRequest::Mode::PickFolder, {}, {}, {}};
}

FileDialogRequest audio_file_request() {
    return {FileDialogRequest::Mode::OpenFile,
            "Audio Files",
            {"mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma"},
            {}};
}

FileDialogRequest speech_audio_save_request(std::string proposed_name, std::string extension) {
    return {FileDialogRequest::Mode::SaveFile, "Audio", {std::move(extension)}, std::move(proposed_name)};
}

std::optional<std::string> pick_model_import_path(ImportKind kind) { return present(model_import_request(kind)); }
std::optional<std::string> pick_audio_file() { return present(audio_file_request()); }
std::optional<std::string> pick_speech_audio_save_path(std::string proposed_name, std::string extension) {
    return present(speech_audio_save_request(std::move(proposed_name), std::move(extension)));
}

std::optional<std::string> pick_folder() { return present({FileDialogRequest::Mode::PickFolder, {}, {}, {}}); }

}  // namespace ql::shared
