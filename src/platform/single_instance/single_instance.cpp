/*
 * Settles at start-up whether this process becomes the one that listens on a Unix-domain socket or
 * passes its arguments and folder to the one already listening. acquire_instance takes a start
 * lock and tries to connect; on success the two sides swap one JSON line for one answer line,
 * otherwise it goes on to bind and listen. From then on a server thread polls the socket, checks
 * who is calling, parses the line, answers and calls the handler. Two lock files order this:
 * ".lock" covers only the start, while ".alive" is held until the server is destroyed and is what
 * a launch waits on when the instance is closing.
 */
#include "platform/single_instance/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/log.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::platform::single_instance {
namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::single_instance";
constexpr int IO_TIMEOUT_MS = 3000;
constexpr const char* ANSWER_TAKEN = "ok";
constexpr const char* ANSWER_CLOSING = "closing";

std::string errno_text() { return std::strerror(errno); }

// Closes its descriptor on scope exit, so the early error returns of acquire_instance leave
// nothing open and drop their locks; -1 means empty. release() gives the descriptor up without
// closing it, which is how the listener and the alive lock pass to the server.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// lstat does not follow links, so a symbolic link in place of the folder fails the directory test.
// Mode 0755 passes, 0775 is refused for its group write bit.
bool private_folder(const std::filesystem::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& text = path.native();
    // The >= keeps one byte for the terminating NUL: with the 108-byte sun_path of Linux, the
    // longest path accepted is 107 bytes.
    if (text.size() >= sizeof(addr.sun_path))
        return Error{ErrorKind::InvalidInput, "instance socket path too long: " + text};
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

void set_timeouts(int fd) {
    // 3000 ms becomes 3 s and 0 µs; 1500 would become 1 s and 500000 µs. The limit applies to a
    // single send or recv call, not to the whole exchange.
    timeval tv{IO_TIMEOUT_MS / 1000, (IO_TIMEOUT_MS % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so done moves on by what was accepted. MSG_NOSIGNAL
        // turns a vanished peer into an error return; without it SIGPIPE could end the process.
        auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to the first newline (not included). Empty on failure.
std::optional<std::string> read_line(int fd) {
    std::string out;
    char buf[4096];
    // The size is tested before each read, so out can pass the limit by up to one buffer; a peer
    // that sends that much without a newline gets no result. A timeout or an early end of the
    // connection ends the loop in the same way.
    while (out.size() <= MAX_HANDOVER_MESSAGE) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        out.append(buf, static_cast<std::size_t>(n));
        // Bytes after the newline are dropped, as a connection carries one line in each direction.
        if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    }
    return std::nullopt;
}

// Arguments and paths may hold bytes that are not UTF-8, on which a strict dump would throw; here
// they are replaced. Line breaks inside strings are escaped, so the newline added by
// handover_message is the only one.
std::string dump_handover(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

enum class HandOver { Taken, Closing, Failed };

// Hands the launch to the instance behind fd.
HandOver hand_over(int fd, const SecondLaunch& mine) {
    set_timeouts(fd);
    if (!write_all(fd, handover_message(mine))) return HandOver::Failed;
    auto answer = read_line(fd);
    if (!answer) return HandOver::Failed;
    if (*answer == ANSWER_TAKEN) return HandOver::Taken;
    if (*answer == ANSWER_CLOSING) return HandOver::Closing;
    // An unknown answer counts as a failure, like a timeout, and makes acquire_instance return an
    // error instead of starting.
    return HandOver::Failed;
}

// Takes the lock a living instance holds; blocks until the one that holds it has ended.
Result<void> lock_exclusive(int fd, const std::string& path) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return Error{ErrorKind::Io, "lock '" + path + "': " + errno_text()};
    return {};
}

}  // namespace

// Works with a running byte count instead of dumping the whole message for each argument. With an
// empty list and an empty folder the text is 20 bytes, so size starts at 21 with the newline.
std::string handover_message(const SecondLaunch& mine) {
    nlohmann::json args = nlohmann::json::array();
    const nlohmann::json cwd = mine.cwd;
    // {"args":[…],"cwd":…} and the newline.
    std::size_t size = dump_handover(nlohmann::json{{"args", args}, {"cwd", cwd}}).size() + 1;
    std::size_t left_out = 0;
    for (std::size_t i = 0; i < mine.args.size(); ++i) {
        // The extra byte is the comma before every argument but the first: "a" then "b" add 3 and
        // 4 bytes. Measuring with dump_handover counts escapes and replaced bytes exactly as they
        // are sent.
        const std::size_t item = dump_handover(mine.args[i]).size() + (args.empty() ? 0 : 1);
        if (size + item > MAX_HANDOVER_MESSAGE) {
            // Stops at the first argument that does not fit, even if a later one would, so what is
            // sent stays an unbroken prefix. With five arguments and the third too long, i is 2
            // and left_out is 3.
            left_out = mine.args.size() - i;
            break;
        }
        args.push_back(mine.args[i]);
        size += item;
    }
    nlohmann::json message{{"args", std::move(args)}, {"cwd", cwd}};
    // Arguments are added only within the limit, so size can be over it here only because of the
    // folder text. The message then goes out with both fields empty, which serve_one still parses.
    if (size > MAX_HANDOVER_MESSAGE) message = {{"args", nlohmann::json::array()}, {"cwd", ""}};
    if (left_out > 0)
        log_warn(LOG_TARGET, "{} argument(s) too long for the hand-over to the running instance were left out", left_out);
    return dump_handover(message) + "\n";
}

SecondLaunch this_launch() {
    SecondLaunch launch;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
        std::string raw;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
        std::fclose(f);
        std::string::size_type start = 0;
        // Each argument ends in a NUL. "app\0\0-x\0" gives "app", an empty argument and "-x"; the
        // last NUL puts start at the end of raw, so no extra empty argument follows.
        while (start < raw.size()) {
            auto end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            launch.args.push_back(raw.substr(start, end - start));
            start = end + 1;
        }
    }
    std::error_code ec;
    // With the error code, a working folder that no longer exists gives an empty text instead of
    // an exception.
    launch.cwd = std::filesystem::current_path(ec).string();
    return launch;
}

Result<std::filesystem::path> default_socket_path(const std::string& identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && private_folder(runtime))
        return std::filesystem::path(runtime) / (identifier + ".instance.sock");
    const std::filesystem::path dir = "/tmp/" + identifier + "-" + std::to_string(::geteuid());
    // An existing folder is accepted here because private_folder checks its owner and mode next;
    // anyone can create names in /tmp, so EEXIST alone proves nothing.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error{ErrorKind::Io, "create '" + dir.string() + "': " + errno_text()};
    if (!private_folder(dir))
        return Error{ErrorKind::Io, "'" + dir.string() + "' is not a private folder of this user"};
    return dir / "instance.sock";
}

// Takes over both descriptors and closes them in the destructor. The thread starts last, when the
// members that serve() reads are set.
InstanceServer::InstanceServer(std::filesystem::path path, int listen_fd, int alive_fd, Handler handler,
                               Closing closing)
    : path_(std::move(path)),
      listen_fd_(listen_fd),
      alive_fd_(alive_fd),
      handler_(std::move(handler)),
      closing_(std::move(closing)) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
    thread_ = std::thread([this] {
        platform_base::threads::ensure_signal_stack();
        serve();
    });
}

InstanceServer::~InstanceServer() {
    if (stop_pipe_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(stop_pipe_[1], &byte, 1);
    }
    // Waits for a connection in progress, its handler call included, before the descriptors are
    // closed. The handler must therefore not destroy the server, since a thread cannot join
    // itself.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
    ::unlink(path_.c_str());
    // Last: a launch waiting for this instance's end starts once the socket is gone.
    ::close(alive_fd_);
}

void InstanceServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        int n = ::poll(fds, stop_pipe_[0] >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            log_error(LOG_TARGET, "instance socket poll: {}", errno_text());
            return;
        }
        // The stop comes before the listener, so when both are ready the waiting connection is not
        // accepted.
        if (stop_pipe_[0] >= 0 && (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        Fd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) continue;
        serve_one(client.get());
    }
}

void InstanceServer::serve_one(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    // The kernel records these credentials when the peer connects, so they do not depend on
    // anything the peer sends. A refused peer gets no answer, and its hand-over fails.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        log_warn(LOG_TARGET, "refused an instance connection from user id {} (pid {})", peer.uid, peer.pid);
        return;
    }
    set_timeouts(fd);
    auto line = read_line(fd);
    if (!line) return;
    SecondLaunch launch;
    if (ql::json::nests_deeper_than(*line)) {
        log_warn(LOG_TARGET, "malformed second-launch message: {}", ql::json::too_deep_reason());
        return;
    }
    try {
        auto message = nlohmann::json::parse(*line);
        // A missing key or a wrong type throws into the catch below, which returns without an
        // answer, so the sender sees a failed hand-over.
        launch.args = message.at("args").get<std::vector<std::string>>();
        launch.cwd = message.at("cwd").get<std::string>();
    } catch (const std::exception& e) {
        log_warn(LOG_TARGET, "malformed second-launch message: {}", e.what());
        return;
    }
    // The launch is dropped here because the sender keeps its own arguments and starts with them
    // once this instance has ended.
    if (closing_ && closing_()) {
        log_info(LOG_TARGET, "a second launch waits for this instance to finish closing");
        write_all(fd, std::string(ANSWER_CLOSING) + "\n");
        return;
    }
    // The answer goes out before the handler runs, so a slow handler cannot use up the sender's
    // three-second wait.
    write_all(fd, std::string(ANSWER_TAKEN) + "\n");
    if (handler_) handler_(std::move(launch));
}

Result<Acquired> acquire_instance(const std::filesystem::path& socket_path, const SecondLaunch& mine,
                                  InstanceServer::Handler on_second_launch, InstanceServer::Closing closing) {
    auto addr = address_of(socket_path);
    if (!addr) return addr.error();

    // Two launches at the same moment: the lock lets one of them bind, the other then finds it.
    const auto lock_path = socket_path.string() + ".lock";
    // The lock file is never removed: the lock belongs to the file itself, and deleting it could
    // let two launches each lock a different one. It is held until this function returns, so
    // further launches queue here, even during the wait for a closing instance, and then find a
    // listening socket.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return Error{ErrorKind::Io, "open '" + lock_path + "': " + errno_text()};
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return Error{ErrorKind::Io, "lock '" + lock_path + "': " + errno_text()};

    {
        Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.get() < 0) return Error{ErrorKind::Io, std::string("socket: ") + errno_text()};
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
            switch (hand_over(probe.get(), mine)) {
                case HandOver::Taken: return Acquired{nullptr, true};
                case HandOver::Closing:
                    log_info(LOG_TARGET, "the running instance is closing: waiting for its end before starting");
                    break;  // the lock below waits for it
                case HandOver::Failed:
                    return Error{ErrorKind::Closed, "the running instance did not confirm the hand-over"};
            }
        } else if (errno != ENOENT && errno != ECONNREFUSED) {
            // Only a missing socket file or one that nobody listens on shows that no instance
            // runs. After any other error that is unknown, so the start ends here.
            return Error{ErrorKind::Io, "connect '" + socket_path.string() + "': " + errno_text()};
        }
    }

    // Held while this instance lives; taken only once an instance that is closing has ended.
    const auto alive_path = socket_path.string() + ".alive";
    Fd alive(::open(alive_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (alive.get() < 0) return Error{ErrorKind::Io, "open '" + alive_path + "': " + errno_text()};
    // An ending instance removes its socket file before it lets go of this lock, so it cannot
    // delete the one bound below. The kernel also drops the lock when its holder crashes.
    if (auto locked = lock_exclusive(alive.get(), alive_path); !locked) return locked.error();

    // Nobody listens: a file left by an ended instance goes.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return Error{ErrorKind::Io, std::string("socket: ") + errno_text()};
    // The mask makes bind create the socket file without access for group or others. It belongs to
    // the whole process, so it is put back at once, before the result is looked at.
    const auto old_mask = ::umask(0077);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
    ::umask(old_mask);
    if (bound != 0) return Error{ErrorKind::Io, "bind '" + socket_path.string() + "': " + errno_text()};
    if (::listen(listener.get(), 8) != 0) return Error{ErrorKind::Io, "listen: " + errno_text()};
    // The constructor is private, which rules out make_unique. After the two release() calls the
    // server alone closes these descriptors.
    std::unique_ptr<InstanceServer> server(new InstanceServer(socket_path, listener.release(), alive.release(),
                                                              std::move(on_second_launch), std::move(closing)));
    return Acquired{std::move(server), false};
}

}  // namespace ql::platform::single_instance
