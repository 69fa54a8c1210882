#pragma once
// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) reach one handler, then the
// default action runs so the process ends as the signal intends.

#include <cstddef>
#include <functional>

namespace ql::platform {

// Called inside the signal handler: must be async-signal-safe.
using FatalSignalHandler = void (*)(int signal_number, const char* signal_name);

void install_fatal_signal_handler(FatalSignalHandler handler);

// Ends the process at once with the code, without running destructors or atexit handlers;
// only the process's logger is flushed first, so no line logged before is lost.
[[noreturn]] void exit_now(int code);

// Runs fn on a new thread with the given stack size and waits for it. False when the thread
// could not be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace ql::platform
