#pragma once
// Requests to end the program from outside it: SIGTERM (a desktop logout, `kill`), SIGHUP (the
// session or terminal going away) and SIGINT (Ctrl-C). While watched they no longer end the
// process on the spot; each one is handed to the main loop, so the program can leave the way
// a window close does.

#include <functional>
#include <memory>
#include <string_view>

namespace ql::platform::shell {

class TerminationSignals {
public:
    // First thing in the process, before any other thread or work starts: the signals are
    // noted instead of ending the process, and `watch` hands the noted ones to the main loop,
    // so a logout during start-up still leaves through the clean-up.
    static void hold_until_watched();
    // Main thread, after the shell is built. `on_signal` runs on the main thread with the
    // signal's name ("SIGTERM", "SIGHUP", "SIGINT"), once per signal received while the event
    // loop runs (signals that come before it runs, or were held before this call, wait for it).
    static std::unique_ptr<TerminationSignals> watch(std::function<void(std::string_view name)> on_signal);
    // Main thread. The signals end the process again, as they do unwatched.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    struct Impl;
    explicit TerminationSignals(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::platform::shell
