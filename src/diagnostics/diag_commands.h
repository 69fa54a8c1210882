#pragma once
// The log folder and build facts for the account page.

#include <nlohmann/json.hpp>

#include "dispatch/registry.h"
#include "common/result.h"

namespace ql::diagnostics {

// {exeModifiedUnix: whole seconds or null, version}; fails only when the executable's
// path is unknown.
Result<nlohmann::ordered_json> get_build_info();

// Shows the log folder in the file manager and answers its path. Errors: "未找到应用日志目录",
// "日志目录不存在：{path}", "打开日志目录失败：{reason}".
Result<std::string> open_log_folder();

void register_diagnostics_commands(dispatch::Registry& r);

}  // namespace ql::diagnostics
