#include "platform/shell/file_dialogs.h"

#include <mutex>

#include "common/log.h"
#include "shared/picked_files.h"

namespace ql::platform::shell {
namespace {

constexpr const char* LOG_TARGET = "app_lib::dialogs";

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

std::optional<std::string> present_file_dialog(const FileDialogRequest& request) {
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
    if (chosen) shared::remember_picked_path(*chosen);
    return chosen;
}

std::optional<std::string> pick_folder(std::string title) {
    return present_file_dialog({FileDialogRequest::Mode::PickFolder, {}, {}, {}, std::move(title)});
}

}  // namespace ql::platform::shell
