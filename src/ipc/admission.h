#pragma once
// Whether a page call may go ahead. Program commands (plain names) go to the dispatcher from
// any page of the application's windows; the shell's own keys ("plugin:group|command") only
// where the access list grants them to the calling window.

#include <string_view>

#include "common/result.h"
#include "config/access_list.h"
#include "ipc/call_context.h"

namespace ql::ipc {

bool is_shell_key(std::string_view command);

// Error (InvalidInput) with a message naming the command when refused.
Result<void> admit(const config::AccessList& access, std::string_view command, const CallContext& context);

}  // namespace ql::ipc
