/*
 * Fills in a window request with the floating traits and, as a separate step, creates a window
 * from a finished request. The caller can adjust the request between the two, and no state is kept
 * here.
 */
#include "dispatch/floating_window.h"

#include <utility>

#include <fmt/format.h>

namespace ql::dispatch {

WindowRequest floating_window_request(std::string label, std::string page, int width, int height) {
    // Designated initialisers must follow the order in which WindowRequest declares its fields;
    // fields not named here keep their defaults.
    return WindowRequest{.label = std::move(label),
                         .title = "",
                         .page = std::move(page),
                         .width = width,
                         .height = height,
                         .decorated = false,
                         .visible = false,
                         .transparent = true,
                         .always_on_top = true,
                         .skip_taskbar = true,
                         .minimizable = false,
                         .maximizable = false};
}

Result<std::shared_ptr<Window>> create_floating_window(const AppHandle& app, const WindowRequest& request,
                                                       std::string_view what) {
    auto created = app.create_window(request);
    // The original reason survives inside the new message, but its error kind is replaced by
    // Internal.
    if (!created)
        return Error{ErrorKind::Internal, fmt::format("Failed to create {} window: {}", what, created.error().message)};
    return created;
}

}  // namespace ql::dispatch
