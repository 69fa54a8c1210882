#pragma once
// The desktop shell as the application runs it: one instance per user, the IPC router with
// admission, the configured windows with the embedded pages, the main-window close handling,
// and the exit clean-up on the exit event.

#include "dispatch/dispatcher.h"
#include "app/run.h"
#include "assets/generated_context.h"

namespace ql::app {

// Main thread. Program commands go to `dispatcher`; the shell installs its window lookup in
// `app`. Returns the process exit code once the shell has ended (0 at once when another
// instance took this launch).
int run_shell(const assets::GeneratedContext& context, const ExitCleanup& cleanup, const dispatch::Dispatcher& dispatcher,
              dispatch::AppHandle& app);

}  // namespace ql::app
