#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/json.h"
#include "platform/process/piped_child.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::platform::process {
namespace {

constexpr int POLL_SLICE_MS = 20;  // how soon a cancel is noticed

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset();
        fd = std::exchange(o.fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read, write;
};

Result<Pipe> make_capture_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Error{ErrorKind::Process, fmt::format("pipe: {}", std::strerror(errno))};
    return Pipe{Fd(p[0]), Fd(p[1])};
}

void drain(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) into.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
}

bool cancelled(const ChildOptions& o) { return o.cancel && o.cancel->is_cancelled(); }

// Writes all of `data`, giving up when the child closes its end or the flag is set.
Result<void> feed(int fd, std::string_view data, const ChildOptions& o) {
    while (!data.empty()) {
        if (cancelled(o)) return Error{ErrorKind::Cancelled, "cancelled"};
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, POLL_SLICE_MS);
        if (ready < 0 && errno != EINTR) return Error{ErrorKind::Io, std::strerror(errno)};
        if (ready <= 0) continue;
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Error{ErrorKind::Io, std::strerror(errno)};
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The child leads a process group of its own, so a cancel also ends what it started (a shell's
// `sleep`, a helper's workers): those would keep the output pipes open and the run waiting.
void kill_group(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// Reaps the child; kills it first once the flag is set.
int wait_child(pid_t pid, const ChildOptions& o, bool& killed) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, o.cancel ? WNOHANG : 0);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return status;
        if (r == 0) {
            if (!killed && cancelled(o)) {
                kill_group(pid);
                killed = true;
            }
            ::usleep(POLL_SLICE_MS * 1000 / 4);
        }
    }
}

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string ChildOutcome::status_text() const {
    if (term_signal != 0) return fmt::format("signal: {}", term_signal);
    return fmt::format("exit code: {}", exit_code);
}

std::string quoted_command(const ChildCommand& command) {
    std::string out = json::debug_string(command.program.string());
    for (const auto& a : command.args) {
        out += ' ';
        out += json::debug_string(a);
    }
    return out;
}

Result<ChildOutcome> run_child(const ChildCommand& command, const ChildOptions& options) {
    ignore_sigpipe();
    if (cancelled(options)) return Error{ErrorKind::Cancelled, "cancelled"};

    auto out_pipe = make_capture_pipe();
    if (!out_pipe) return std::move(out_pipe).error();
    auto err_pipe = make_capture_pipe();
    if (!err_pipe) return std::move(err_pipe).error();
    Pipe in_pipe;
    if (options.input) {
        auto p = make_capture_pipe();
        if (!p) return std::move(p).error();
        in_pipe = std::move(*p);
    }

    Fd null_input;
    if (!options.input) {
        null_input = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (null_input.fd < 0) return Error{ErrorKind::Process, fmt::format("open /dev/null: {}", std::strerror(errno))};
    }
    // Forked like the piped children, so a child dies with the program (a kill -9 included)
    // instead of writing on for minutes into a folder the next start cleans.
    auto spawned = spawn_child_process(command, options.input ? in_pipe.read.fd : null_input.fd, out_pipe->write.fd,
                                       err_pipe->write.fd, true);
    if (!spawned)
        return Error{ErrorKind::Process, fmt::format("spawn '{}': {}", command.program.string(), spawned.error().message)};
    const pid_t pid = *spawned;
    null_input.reset();

    // Only the child keeps these ends; our copies would hide its end of output.
    out_pipe->write.reset();
    err_pipe->write.reset();
    in_pipe.read.reset();

    ChildOutcome outcome;
    std::thread out_reader([&] {
        platform_base::threads::ensure_signal_stack();
        drain(out_pipe->read.fd, outcome.out);
    });
    std::thread err_reader([&] {
        platform_base::threads::ensure_signal_stack();
        drain(err_pipe->read.fd, outcome.err);
    });

    Result<void> fed;
    if (options.input) {
        ::fcntl(in_pipe.write.fd, F_SETFL, ::fcntl(in_pipe.write.fd, F_GETFL) | O_NONBLOCK);
        fed = feed(in_pipe.write.fd, *options.input, options);
        in_pipe.write.reset();  // the end of the input
    }

    bool killed = false;
    if (!fed && fed.error().kind == ErrorKind::Cancelled) {
        kill_group(pid);
        killed = true;
    }
    const int status = wait_child(pid, options, killed);
    out_reader.join();
    err_reader.join();

    if (killed) return Error{ErrorKind::Cancelled, "cancelled"};
    if (!fed) return std::move(fed).error();
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
    return outcome;
}

}  // namespace ql::platform::process
