#pragma once
// Long-lived child processes that talk over their three standard streams (the second start
// mode beside run_child). The program runs without a shell and without a PATH search, and
// dies with this process: the child asks the kernel for SIGKILL when its parent goes, and
// all children are forked from one spawner thread that lives as long as the process,
// because that request follows the creating thread, not the process. The child keeps only
// its three pipes.
//
// A started child is held through a ProcessHandle (a pidfd): it kills, waits and reaps
// without any lock of the caller, so another thread can end a child that a reader is
// blocked on.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/process/child_process.h"

namespace ql::platform::process {

struct ExitStatus {
    int exit_code = 0;    // when the child exited
    int term_signal = 0;  // when a signal ended it
};
// "exit=0 (0x00000000)", "exit=-1 (0xFFFFFFFF)", or "exit=signal 9 (SIGKILL)".
std::string exit_status_text(const ExitStatus& status);

class ProcessHandle {
public:
    ProcessHandle(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    // Kills the child if it still runs and reaps it (a SIGKILLed child goes at once).
    ~ProcessHandle();

    int pid() const { return pid_; }
    // SIGKILL; errors (an ended child included) are ignored. Never blocks.
    void kill() noexcept;
    // The status once the child has ended (reaped on the first look), none while it runs.
    // Error: the system's text when the state cannot be read.
    Result<std::optional<ExitStatus>> try_wait();
    // Like try_wait, but waits up to `limit` for the end.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

private:
    const int pid_;
    const int pidfd_;
    std::mutex mutex_;
    std::optional<ExitStatus> status_;
};

// One owned end of a pipe. Blocking calls; EINTR is retried.
class PipeEnd {
public:
    PipeEnd() = default;
    explicit PipeEnd(int fd) : fd_(fd) {}
    PipeEnd(PipeEnd&& o) noexcept;
    PipeEnd& operator=(PipeEnd&& o) noexcept;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { close(); }

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Bytes read into `buf`, 0 at end of output. Error: the system's text.
    Result<std::size_t> read(char* buf, std::size_t size);
    // Error: the system's text ("Broken pipe" once the reader is gone).
    Result<void> write_all(std::string_view bytes);
    void close();

private:
    int fd_ = -1;
};

struct PipedChild {
    std::shared_ptr<ProcessHandle> process;
    PipeEnd stdin_pipe;   // write end
    PipeEnd stdout_pipe;  // read end
    PipeEnd stderr_pipe;  // read end
};

// Starts the program with the current folder and environment. A failure to start,
// exec included, is reported here (ErrorKind::Process, the system's text, e.g. "No such
// file or directory"), never as a later exit. Blocks until the exec has happened.
// Starts `command` with `in`, `out` and `err` as its standard streams, from the spawner thread, so
// it dies with this process as the piped children do; with `own_group` it leads a process group
// of its own. Blocks until the exec has happened. The child's pid (the caller reaps it), or
// ErrorKind::Process with the system's reason.
Result<int> spawn_child_process(const ChildCommand& command, int in, int out, int err, bool own_group);

Result<PipedChild> spawn_piped_child(const ChildCommand& command);

}  // namespace ql::platform::process
