#pragma once
// Child processes started without a shell: the program and an argument vector, standard
// output and standard error always captured (drained on threads of their own while the
// standard input is written, so a chatty child never stalls), an optional standard input,
// and a cancel flag that kills the child.
//
// Blocking: run_child returns when the child has ended and both output streams are closed.
// SIGPIPE is ignored process-wide from the first call on (a child that stops reading makes
// the write fail instead of killing us); children start with SIGPIPE at its default.
//
// A child leads a process group of its own and is killed by the kernel when this process goes,
// however it goes: no child outlives the program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "runtime/cancel_flag.h"

namespace ql::platform::process {

struct ChildCommand {
    std::filesystem::path program;     // a path; no search over PATH
    std::vector<std::string> args{};   // after the program name
};

struct ChildOutcome {
    int exit_code = -1;   // when the child exited
    int term_signal = 0;  // when a signal ended it
    std::string out;
    std::string err;

    bool success() const { return term_signal == 0 && exit_code == 0; }
    // "exit code: 1", or "signal: 9" for a child a signal ended.
    std::string status_text() const;
};

struct ChildOptions {
    // nullopt: the child's standard input is empty (/dev/null). Otherwise these bytes are
    // written to it and then it is closed.
    std::optional<std::string_view> input{};
    std::optional<runtime::CancelFlag> cancel{};  // set: the child is killed (SIGKILL)
};

// Errors: ErrorKind::Process "spawn '<program>': <reason>" when it cannot start;
// ErrorKind::Io "<reason>" when the input cannot be written (the child's stdin is closed,
// the child is still reaped); ErrorKind::Cancelled "cancelled" once the flag was seen.
Result<ChildOutcome> run_child(const ChildCommand& command, const ChildOptions& options = {});

// Ignores SIGPIPE for the whole process; idempotent.
void ignore_sigpipe();

// The command line for log lines: each item in double quotes with backslash escapes.
std::string quoted_command(const ChildCommand& command);

}  // namespace ql::platform::process
