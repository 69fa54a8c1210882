#pragma once
// The command table as JSON, for the front end's wire-form tests:
// {"commands":[{"name","kind","owner","ownerName","args":[{"key","kind","optional","record"}],
//   "injected":[…],"result"}]} with the commands in byte order of their names.

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::dispatch {

nlohmann::ordered_json command_table_json();
// Checks an exported table against the built one; the error names the first difference.
Result<void> check_command_table_json(const nlohmann::json& exported);

}  // namespace ql::dispatch
