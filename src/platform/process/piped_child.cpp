/*
 * Starts child processes and follows them until they are reaped. spawn_piped_child makes three
 * pipes and calls spawn_child_process, which prepares everything in the caller's thread, lets the
 * Spawner thread do the fork, and then reads a status pipe to learn whether the exec worked. The
 * parent then closes the child's pipe ends and wraps the pid and a pidfd in a ProcessHandle. From
 * there the handle's mutex guards the one stored exit status, so the child is reaped once and
 * later calls return the saved result.
 */
#include "platform/process/piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform_base/threads/thread_name.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::platform::process {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Raw system calls: this glibc's <sys/pidfd.h> declares its wrappers without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_pidfd_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// The thread every piped child is forked from. PR_SET_PDEATHSIG fires when the thread
// that forked the child ends, so this thread lives as long as the process may have children:
// it is joined only when the object goes at the end of the process, which ends the children
// still running as the process's own end would.
class Spawner {
public:
    // The thread starts with the first spawn, and the language makes this initialisation happen
    // once even when several threads arrive together.
    static Spawner& instance() {
        static Spawner spawner;
        return spawner;
    }
    // Runs the job on the spawner thread and blocks for its result, so a job may refer to the
    // caller's local variables. An exception in the job reaches the caller through the future. A
    // job must not call run itself: the only thread would wait for its own queue.
    template <class F>
    auto run(F job) {
        // std::function needs a copyable target and packaged_task can only be moved, so the queue
        // holds a shared pointer to it.
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(job));
        auto done = task->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return done.get();
    }

private:
    Spawner()
        : thread_([this](std::stop_token stop) {
              platform_base::threads::ensure_signal_stack();
              platform_base::threads::set_current_thread_name("ql-spawner");
              for (;;) {
                  std::function<void()> job;
                  {
                      std::unique_lock lock(mutex_);
                      // False comes back only when a stop is requested and the queue is empty, so
                      // jobs already queued still run and their callers are not left waiting.
                      if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
                      job = std::move(jobs_.front());
                      jobs_.pop_front();
                  }
                  // Run without the lock, so that other threads can queue work during a fork.
                  job();
              }
          }) {}
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> jobs_;
    std::jthread thread_;  // last: it uses the members above
};

struct RawPipe {
    PipeEnd read, write;
};

// Close-on-exec keeps a child started by another thread at the same moment from holding on to
// these ends after its exec. An extra copy of a write end would keep the reader from seeing the
// end of the stream.
Result<RawPipe> make_child_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Error{ErrorKind::Process, errno_text(errno)};
    return RawPipe{PipeEnd(p[0]), PipeEnd(p[1])};
}

// Hands errno to the parent through the close-on-exec status pipe.
[[noreturn]] void exec_failed(int status) {
    // Saved first because write may change errno. The exit goes through _exit, which skips the
    // exit handlers and stdio buffers copied from the parent.
    const int e = errno;
    [[maybe_unused]] auto n = ::write(status, &e, sizeof e);
    ::_exit(127);
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* program, char* const argv[], pid_t parent, int in, int out, int err,
                             int status, bool own_group) {
    // Asked for before the parent check: if the parent ends before this call no signal comes, but
    // getppid then differs, and if it ends later the signal arrives.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) exec_failed(status);
    if (::getppid() != parent) ::_exit(127);  // the parent already went before the request took hold
    if (own_group && ::setpgid(0, 0) != 0) exec_failed(status);
    // dup2 onto a different number gives a copy without close-on-exec, so the streams stay open
    // across the exec while the original ends are closed below.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) exec_failed(status);
    // Keep only the three pipes and the close-on-exec status pipe.
    if (status > 3) ::close_range(3, static_cast<unsigned>(status) - 1, 0);
    ::close_range(static_cast<unsigned>(status) + 1, ~0U, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // The signal mask survives an exec, so without this the program would start with whatever
    // signals the forking thread had blocked.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv);
    // execv returns only when it failed.
    exec_failed(status);
}

}  // namespace

// A term_signal of 0 means a normal exit. A signal number without an abbreviation prints as
// SIGUNKNOWN.
std::string exit_status_text(const ExitStatus& status) {
    if (status.term_signal != 0) {
        const char* abbrev = ::sigabbrev_np(status.term_signal);
        return fmt::format("exit=signal {} (SIG{})", status.term_signal, abbrev ? abbrev : "UNKNOWN");
    }
    return fmt::format("exit={} (0x{:08X})", status.exit_code, static_cast<std::uint32_t>(status.exit_code));
}

// The order matters: the kill makes the child end, the wait reaps it, and both need the pidfd
// open. The limit keeps the destructor from blocking for good on a child that does not go.
ProcessHandle::~ProcessHandle() {
    kill();
    (void)wait_for(std::chrono::seconds(5));
    ::close(pidfd_);
}

void ProcessHandle::kill() noexcept {
    std::lock_guard lock(mutex_);
    // Once a status is stored the child has been reaped and there is nothing left to signal.
    if (!status_) send_pidfd_signal(pidfd_, SIGKILL);
}

Result<std::optional<ExitStatus>> ProcessHandle::try_wait() { return wait_for(std::chrono::milliseconds(0)); }

// Several threads may wait at once: each polls without the lock, the first to take it afterwards
// reaps the child, and the others find the stored status. An empty optional means the limit passed
// with the child still running.
Result<std::optional<ExitStatus>> ProcessHandle::wait_for(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        if (status_) return status_;
    }
    // The pidfd turns readable once the child has ended; no lock while waiting, so kill()
    // stays free for other threads.
    pollfd p{pidfd_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is worked out anew in each round, so interruptions by signals do not
        // lengthen the wait. A limit of 0 still polls once, which is how try_wait looks without
        // blocking.
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (r > 0) break;
        if (r == 0) return std::optional<ExitStatus>{};
        if (errno != EINTR) return Error{ErrorKind::Process, errno_text(errno)};
    }
    std::lock_guard lock(mutex_);
    // Another thread may have reaped the child between the poll and this lock, and a second waitid
    // would then fail.
    if (status_) return status_;
    // Zeroed because waitid with WNOHANG succeeds even when no child is ready, and si_pid staying
    // 0 is the sign of that.
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0)
        return Error{ErrorKind::Process, errno_text(errno)};
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    ExitStatus s;
    // si_status holds the exit code after a normal exit and the signal number otherwise.
    if (info.si_code == CLD_EXITED) s.exit_code = info.si_status;
    else s.term_signal = info.si_status;
    status_ = s;
    return status_;
}

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
PipeEnd::PipeEnd(PipeEnd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

PipeEnd& PipeEnd::operator=(PipeEnd&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void PipeEnd::close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number makes a second close do nothing. The system may soon give the same
    // number to another file.
    fd_ = -1;
}

Result<std::size_t> PipeEnd::read(char* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Error{ErrorKind::Io, errno_text(errno)};
    }
}

// A pipe may take only part of the bytes, so the loop continues with the rest. After an error some
// bytes may already have been written, and the count is not reported. The call blocks while the
// pipe is full and its reader does not read.
Result<void> PipeEnd::write_all(std::string_view bytes) {
    ignore_sigpipe();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{ErrorKind::Io, errno_text(errno)};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<int> spawn_child_process(const ChildCommand& command, int in, int out, int err, bool own_group) {
    auto status = make_child_pipe();
    if (!status) return std::move(status).error();
    // The argument strings and pointers are built before the fork, since the child of a threaded
    // process must not allocate: another thread may have held the allocator's lock. The pointers
    // refer into args, which must not change afterwards.
    std::vector<std::string> args{command.program.string()};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string program = command.program.string();
    auto failed = [](int e) { return Error{ErrorKind::Process, errno_text(e)}; };

    // Only the fork happens on the spawner thread; everything else stays on the caller's.
    struct Forked {
        pid_t pid;
        int err;
    };
    const pid_t parent = ::getpid();
    const int status_fd = status->write.fd();
    const Forked forked = Spawner::instance().run([&]() -> Forked {
        const pid_t pid = ::fork();
        if (pid == 0) exec_child(program.c_str(), argv.data(), parent, in, out, err, status_fd, own_group);
        // errno belongs to the thread that failed, so it is read here and carried back in the
        // result.
        return {pid, pid < 0 ? errno : 0};
    });
    if (forked.pid < 0) return failed(forked.err);
    // While the parent holds a write end the read below would never reach the end of the pipe.
    status->write.close();

    char buf[sizeof(int)];
    std::size_t got = 0;
    // A successful exec closes the child's end and the read returns 0 with got still 0. A failed
    // one delivers a whole int, for example 2 for a missing file.
    while (got < sizeof buf) {
        auto n = status->read.read(buf + got, sizeof buf - got);
        if (!n || *n == 0) break;
        got += *n;
    }
    if (got == sizeof buf) {
        int exec_errno = 0;
        std::memcpy(&exec_errno, buf, sizeof exec_errno);
        int ignored = 0;
        // The child that could not exec has to be reaped here, as the caller gets no pid for it.
        while (::waitpid(forked.pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return failed(exec_errno);
    }
    return forked.pid;
}

Result<PipedChild> spawn_piped_child(const ChildCommand& command) {
    auto in = make_child_pipe();
    auto out = make_child_pipe();
    auto err = make_child_pipe();
    for (auto* p : {&in, &out, &err})
        if (!*p) return std::move(*p).error();
    auto pid = spawn_child_process(command, in->read.fd(), out->write.fd(), err->write.fd(), false);
    if (!pid) return pid.error();
    // The parent's copies of the child's ends must go: its own copy of the output ends would keep
    // reads from ever ending, and its copy of the input end would hide that the child is gone.
    in->read.close();
    out->write.close();
    err->write.close();
    // The child has not been waited for, so its pid cannot have passed to another process even if
    // it has already ended.
    const int pidfd = open_pidfd(*pid);
    if (pidfd < 0) {
        // Kept before the cleanup calls, which may overwrite errno. Without a pidfd no handle can
        // own the child, so it is ended and reaped on the spot.
        const int e = errno;
        ::kill(*pid, SIGKILL);
        int ignored = 0;
        ::waitpid(*pid, &ignored, 0);
        return Error{ErrorKind::Process, errno_text(e)};
    }
    return PipedChild{std::make_shared<ProcessHandle>(*pid, pidfd), std::move(in->write), std::move(out->read),
                      std::move(err->read)};
}

}  // namespace ql::platform::process
