#pragma once
// The system's file dialogs: the open dialog of the pages ("plugin:dialog|open") and the save
// dialog of the application's saves.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::platform::shell {

// Shows the system's open dialog for the options {directory, multiple, title, defaultPath,
// filters: [{name, extensions}]} and answers null (cancelled), a path, or a list of paths
// when `multiple`. Main thread; the answer comes later, on the main thread.
void show_open_dialog(const nlohmann::json& options, std::function<void(Result<nlohmann::ordered_json>)> done);

struct SaveDialogOptions {
    std::string title{};                  // empty: the system's own
    std::string proposed_name{};          // the file name filled in at first
    std::string filter_name{};            // empty with no extensions: no filter
    std::vector<std::string> extensions{};  // without the leading dot
    std::string accept_label{};           // empty: the system's own (both buttons)
    std::string cancel_label{};
};

// Shows the system's save dialog, which asks before replacing an existing file, and answers
// the chosen path or none when cancelled. Main thread; the answer comes later, on the main
// thread.
void show_save_dialog(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done);

}  // namespace ql::platform::shell
