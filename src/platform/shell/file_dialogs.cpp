/*
 * Passes file dialog requests to an installed presenter and supplies the texts shown in them.
 * present_file_dialog() is the common path: it takes the current presenter, waits for its answer
 * and records a chosen path as picked. Until set_file_dialog_presenter() has been called, requests
 * end as cancelled.
 */
#include "platform/shell/file_dialogs.h"

#include <mutex>

#include "common/log.h"
#include "shared/picked_files.h"

namespace ql::platform::shell {
namespace {

constexpr const char* LOG_TARGET = "app_lib::dialogs";

// Guards `presenter`, which may be replaced while other threads ask for dialogs.
std::mutex presenter_mutex;
FileDialogPresenter presenter;

}  // namespace

void set_file_dialog_presenter(FileDialogPresenter p) {
    std::lock_guard lock(presenter_mutex);
    presenter = std::move(p);
}

std::string filter_name_in(const FilterNames& names, std::string_view lang) {
    if (lang == "en") return names.en;
    if (lang == "zh") return names.zh;
    if (lang == "zh-Hant") return names.zh_hant;
    if (lang == "ko") return names.ko;
    if (lang == "ja") return names.ja;
    return names.own;
}

DialogLabels dialog_labels(FileDialogRequest::Mode mode, std::string_view lang) {
    using Mode = FileDialogRequest::Mode;
    struct Labels {
        const char* open;
        const char* save;
        const char* select;
        const char* cancel;
        const char* all_files;
    };
    // The underscore marks the letter GTK uses as the button's keyboard mnemonic.
    static constexpr Labels EN{"_Open", "_Save", "_Select", "_Cancel", "All files"};
    static constexpr Labels ZH{"打开(_O)", "保存(_S)", "选择(_S)", "取消(_C)", "所有文件"};
    static constexpr Labels ZH_HANT{"開啟(_O)", "儲存(_S)", "選擇(_S)", "取消(_C)", "所有檔案"};
    static constexpr Labels KO{"열기(_O)", "저장(_S)", "선택(_S)", "취소(_C)", "모든 파일"};
    static constexpr Labels JA{"開く(_O)", "保存(_S)", "選択(_S)", "キャンセル(_C)", "すべてのファイル"};
    const Labels* l = lang == "en" ? &EN : lang == "zh" ? &ZH : lang == "zh-Hant" ? &ZH_HANT
                    : lang == "ko" ? &KO : lang == "ja" ? &JA : nullptr;
    // An unknown code still needs a name for the "All files" filter, so that one stays English.
    if (!l) return {{}, {}, EN.all_files};
    // The mode picks only the accept label: PickFolder in "en" gives "_Select", "_Cancel" and "All
    // files".
    const char* accept = mode == Mode::SaveFile ? l->save : mode == Mode::PickFolder ? l->select : l->open;
    return {accept, l->cancel, l->all_files};
}

std::optional<std::string> present_file_dialog(const FileDialogRequest& request) {
    FileDialogPresenter p;
    {
        // The presenter is copied under the lock and called outside it, because a dialog can stay
        // open for long and would otherwise block set_file_dialog_presenter().
        std::lock_guard lock(presenter_mutex);
        p = presenter;
    }
    if (!p) {
        log_warn(LOG_TARGET, "no file dialog is available; treating the dialog as cancelled");
        return std::nullopt;
    }
    auto chosen = p(request);
    if (chosen) shared::remember_picked_path(*chosen);
    return chosen;
}

std::optional<std::string> pick_folder(std::string title) {
    return present_file_dialog({FileDialogRequest::Mode::PickFolder, {}, {}, {}, std::move(title)});
}

}  // namespace ql::platform::shell
