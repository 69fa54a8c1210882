#pragma once
// The open dialog of the pages ("plugin:dialog|open").

#include <functional>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::platform::shell {

// Shows the system's open dialog for the options {directory, multiple, title, defaultPath,
// filters: [{name, extensions}]} and answers null (cancelled), a path, or a list of paths
// when `multiple`. Main thread; the answer comes later, on the main thread.
void show_open_dialog(const nlohmann::json& options, std::function<void(Result<nlohmann::ordered_json>)> done);

}  // namespace ql::platform::shell
