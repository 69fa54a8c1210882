/*
 * Checks a page call in three steps, and the first that fails refuses it: the page must be local,
 * its window must be in the access list, and a shell key must be granted to that window. Plain
 * command names need only the first two.
 */
#include "ipc/admission.h"

#include <fmt/format.h>

namespace ql::ipc {

// substr shortens its count on text under seven characters, so a short name simply compares
// unequal.
bool is_shell_key(std::string_view command) { return command.substr(0, 7) == "plugin:"; }

Result<void> admit(const config::AccessList& access, std::string_view command, const CallContext& context) {
    // Outside pages get nothing, not even program commands: they would drive the recorder.
    if (!context.local)
        return Error{ErrorKind::InvalidInput,
                     fmt::format("{} not allowed: the calling page is not one of the application's own", command)};
    if (!access.windows.count(context.window_label))
        return Error{ErrorKind::InvalidInput,
                     fmt::format("{} not allowed: unknown window \"{}\"", command, context.window_label)};
    if (is_shell_key(command) && !access.allows(command, context.window_label))
        return Error{ErrorKind::InvalidInput,
                     fmt::format("{} not allowed on window \"{}\"", command, context.window_label)};
    return {};
}

}  // namespace ql::ipc
