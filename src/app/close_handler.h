#pragma once
// Closing the main window ends the application. While a recording runs the first close is
// refused, the recording is stopped and saved in the background, and the application exits
// once that is done (or after a time limit); a second close asks for the exit at once, and the
// exit gives the running stop a short, bounded time to save the recording first.

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/shell/shell_types.h"

namespace ql::app {

// Set at the first refused close request, never cleared.
extern std::atomic<bool> close_pending;

struct CloseServices {
    std::function<void(int code)> request_exit;
    // True once the application's exit has been requested: a waiting close stops waiting.
    std::function<bool()> exiting;
    // Runs the job as a task of the asynchronous runtime.
    std::function<void(std::function<void()>)> spawn;
    // The stop command's body; returns when its stop sequence has ended (its result is not
    // needed here).
    std::function<void()> stop_recording_body;
    // How long the close waits after its stop attempt, and how often it looks.
    std::chrono::milliseconds limit{30000};
    std::chrono::milliseconds poll{500};
};

// True while a recording runs by either flag: `app_recording_flag` (set by `start_recording`)
// or `IS_RECORDING` (set by every start command).
bool recording_runs();

// The handler of the main window's events: acts on a close request only. Main thread; never
// waits.
void on_main_window_event(const CloseServices& services, platform::shell::WindowEvent& event);

// The application's quit (the tray's Quit). While a recording runs it takes the close path:
// stop and save within the limit, then exit 0; a quit while that runs exits at once.
void quit_application(const CloseServices& services);

// A request from outside to end the program (a logout, `kill`, Ctrl-C), as a close request:
// while a recording runs it is stopped and saved within the limit, then the program exits 0.
// A logout sends several signals in a row: once the program is leaving, later signals change
// nothing, so they never cut off the save a first one started. Main thread.
void on_termination_signal(const CloseServices& services, std::string_view signal_name);

// The task a refused close starts: stop (unless a stop already runs), wait for the recording
// to end within the limit, then exit with code 0.
void close_during_recording(const CloseServices& services);

}  // namespace ql::app
