/*
 * Turns each kind of file dialog into a FileDialogRequest and hands it to one installed presenter
 * function, which does the asking. The request builders only describe a dialog; the pick functions
 * pass the description through present(), which also records the chosen path through
 * remember_picked_path. The installed presenter is state shared between threads and is reached
 * only under presenter_mutex.
 */
#include "shared/file_dialogs.h"

#include <mutex>

#include "common/log.h"
#include "shared/picked_files.h"

namespace ql::shared {
namespace {

constexpr const char* LOG_TARGET = "app_lib::dialogs";

std::mutex presenter_mutex;
FileDialogPresenter presenter;

// Copies the presenter under the lock and calls the copy after the lock is released. The call can
// last as long as the user takes to decide, and holding the mutex that long would block
// set_file_dialog_presenter and every other dialog.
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
    // Answers of every mode are recorded, so a folder or a save target counts as picked just like
    // an opened file. A cancelled dialog records nothing.
    if (chosen) remember_picked_path(*chosen);
    return chosen;
}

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

constexpr FilterNames MODEL_ARCHIVE_NAMES{"Model archive", "模型压缩包", "模型壓縮檔", "모델 압축 파일", "モデルのアーカイブ", "模型压缩包"};
constexpr FilterNames GGUF_MODEL_NAMES{"GGUF model", "GGUF 模型", "GGUF 模型", "GGUF 모델", "GGUF モデル", "GGUF 模型"};
constexpr FilterNames AUDIO_FILE_NAMES{"Audio Files", "音频文件", "音訊檔案", "오디오 파일", "音声ファイル", "Audio Files"};
constexpr FilterNames SAVED_AUDIO_NAMES{"Audio", "音频", "音訊", "오디오", "音声", "Audio"};

// The code must match exactly, letter case included. Anything else, such as "en-US" or an empty
// string, takes the own name: for MODEL_ARCHIVE_NAMES that is the Chinese text, for
// AUDIO_FILE_NAMES the English one.
std::string filter_name_in(const FilterNames& names, std::string_view lang) {
    if (lang == "en") return names.en;
    if (lang == "zh") return names.zh;
    if (lang == "zh-Hant") return names.zh_hant;
    if (lang == "ko") return names.ko;
    if (lang == "ja") return names.ja;
    return names.own;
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

FileDialogRequest model_import_request(ImportKind kind, std::string_view lang) {
    switch (kind) {
        case ImportKind::Archive:
            // The values are matched to the members of FileDialogRequest by position (mode, filter
            // name, extensions, proposed name), so a change of the member order must be carried
            // into every builder here.
            return {FileDialogRequest::Mode::OpenFile, filter_name_in(MODEL_ARCHIVE_NAMES, lang),
                    {"tar.bz2", "tar.gz", "tgz", "zip"}, {}};
        case ImportKind::GgufFile:
            return {FileDialogRequest::Mode::OpenFile, filter_name_in(GGUF_MODEL_NAMES, lang), {"gguf"}, {}};
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators.
        case ImportKind::Folder: break;
    }
    return {FileDialogRequest::Mode::PickFolder, {}, {}, {}};
}

FileDialogRequest audio_file_request(std::string_view lang) {
    return {FileDialogRequest::Mode::OpenFile,
            filter_name_in(AUDIO_FILE_NAMES, lang),
            {"mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma"},
            {}};
}

FileDialogRequest speech_audio_save_request(std::string proposed_name, std::string extension, std::string_view lang) {
    return {FileDialogRequest::Mode::SaveFile, filter_name_in(SAVED_AUDIO_NAMES, lang), {std::move(extension)},
            std::move(proposed_name)};
}

std::optional<std::string> pick_model_import_path(ImportKind kind, std::string_view lang) {
    return present(model_import_request(kind, lang));
}
std::optional<std::string> pick_audio_file(std::string_view lang) { return present(audio_file_request(lang)); }
std::optional<std::string> pick_speech_audio_save_path(std::string proposed_name, std::string extension,
                                                       std::string_view lang) {
    return present(speech_audio_save_request(std::move(proposed_name), std::move(extension), lang));
}

std::optional<std::string> pick_folder() { return present({FileDialogRequest::Mode::PickFolder, {}, {}, {}}); }

}  // namespace ql::shared
