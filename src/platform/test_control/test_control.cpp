/*
 * Lets an outside test program drive the running application through a Unix-domain socket when
 * built with QL_TEST_HOOKS; otherwise the functions at the end stand in and do nothing. An accept
 * thread gives each connection a conversation of its own, which reads one JSON request per line,
 * picks the action by its "op" and writes one JSON line back. Actions that finish in a callback
 * hand their result over through a shared holder, whose wait also ends when the control stops. The
 * remaining functions read limits for tests from environment variables.
 */
#include "platform/test_control/test_control.h"

#ifdef QL_TEST_HOOKS

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/log.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"
#include "runtime/events.h"
#include "runtime/thread_owner.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::platform::test_control {
namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::test_control";

using json = nlohmann::json;

json failure(const std::string& message) { return json{{"ok", false}, {"error", message}}; }

// Shared state has two locks: mutex_ guards the added operations, clients_mutex_ the set of open
// connections. They are never held together.
class SocketControl : public TestControl {
public:
    SocketControl(shell::Shell& shell, std::string path, int fd) : shell_(shell), path_(std::move(path)), fd_(fd) {
        [[maybe_unused]] int r = ::pipe(stop_);
        thread_ = std::thread([this] {
            platform_base::threads::ensure_signal_stack();
            serve();
        });
    }
    ~SocketControl() override {
        [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
        // Once the accept thread has ended no connection can be added, so the set walked below is
        // complete.
        thread_.join();
        // A client's read ends on the shutdown, a wait for the main thread on the stop.
        {
            // forget_client erases and closes under this same lock, so a number found in the set
            // is still that client's and not a reused one. The lock must be released before
            // join_all, because each conversation needs it to finish.
            std::lock_guard lock(clients_mutex_);
            // Only a shutdown: the conversation still uses the descriptor and closes it itself.
            for (int client : open_clients_) ::shutdown(client, SHUT_RDWR);
        }
        conversations_.join_all();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        ::unlink(path_.c_str());
    }
    // May be called while connections are served, and a second operation of the same name replaces
    // the first. Built-in names are matched earlier in handle(), so an added "close" would not be
    // reached.
    void add_op(std::string name, Op op) override {
        std::lock_guard lock(mutex_);
        ops_[std::move(name)] = std::move(op);
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            {
                // Entered before the conversation starts, so that its forget_client, however
                // early, finds the entry to erase.
                std::lock_guard lock(clients_mutex_);
                open_clients_.insert(client);
            }
            try {
                conversations_.start("test-control", [this, client](std::stop_token stop) { converse(client, stop); });
            } catch (const std::system_error&) {
                // No thread could be started: this client is closed and the accept loop goes on.
                forget_client(client);
            }
        }
    }

    void forget_client(int client) {
        std::lock_guard lock(clients_mutex_);
        open_clients_.erase(client);
        ::close(client);
    }

    // The answer of a main-thread operation, or none when the control stops first.
    template <class T>
    struct MainThreadAnswer {
        std::mutex m;
        // The plain condition_variable has no wait that takes a stop token; this type does.
        std::condition_variable_any cv;
        std::optional<T> value;
        void set(T v) {
            {
                std::lock_guard lock(m);
                value = std::move(v);
            }
            cv.notify_all();
        }
        std::optional<T> wait(const std::stop_token& stop) {
            std::unique_lock lock(m);
            // Ends on a value or on a stop request. A value that is already there is returned even
            // after a stop; otherwise the optional comes back empty.
            cv.wait(lock, stop, [&] { return value.has_value(); });
            return std::move(value);
        }
    };

    void converse(int client, const std::stop_token& stop) {
        // Keeps an unfinished line between reads: {"op":"win in one read and dows"} with its
        // newline in the next make one request. Several lines in one read are answered in order.
        std::string buffer;
        char chunk[4096];
        for (;;) {
            auto n = ::read(client, chunk, sizeof chunk);
            // Zero means that the client has closed or that the destructor has shut the socket
            // down.
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::string::size_type nl;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                auto line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                json answer;
                try {
                    // Bad JSON, a missing field or a wrong type throws, and the client gets the
                    // text as an error answer while the connection stays open.
                    answer = handle(json::parse(line), stop);
                } catch (const std::exception& e) {
                    answer = failure(e.what());
                }
                // This dump is outside the try, so text that is not valid UTF-8 is replaced
                // instead of throwing out of the conversation.
                auto text = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
                if (::send(client, text.data(), text.size(), MSG_NOSIGNAL) < 0) break;
            }
        }
        forget_client(client);
    }

    std::shared_ptr<shell::ShellWindow> window_of(const json& request) {
        return shell_.window(request.value("label", std::string("main")));
    }

    // Runs on the conversation's thread. Operations that need no window come first, then those
    // that do, then the added ones.
    json handle(const json& request, const std::stop_token& stop) {
        const auto op = request.at("op").get<std::string>();
        if (op == "windows") {
            json list = json::array();
            for (const auto& w : shell_.windows()) {
                auto g = w->geometry();
                list.push_back({{"label", w->label()}, {"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height},
                                {"visible", g.visible}, {"decorated", g.decorated}, {"maximized", g.maximized},
                                {"minimized", g.minimized}, {"focused", g.focused}, {"loaded", w->page_loaded()},
                                {"uri", w->current_uri()}});
            }
            return {{"ok", true}, {"windows", list}};
        }
        if (op == "print-to-file") {
            // Later prints of any window write this PDF instead of showing the print dialog.
            shell::set_print_to_file(std::filesystem::path(request.at("path").get<std::string>()));
            return {{"ok", true}};
        }
        if (op == "emit") {
            // Without a "payload" the event carries null.
            runtime::EventBus::global().emit(request.at("event").get<std::string>(),
                                             nlohmann::ordered_json(request.value("payload", json())));
            return {{"ok", true}};
        }
        // Without a "label" this is the window "main". Added operations pass here too, and for
        // them a missing window is no error.
        auto window = window_of(request);
        if (op == "eval" || op == "snapshot" || op == "resize" || op == "close" || op == "minimize" ||
            op == "unminimize") {
            if (!window) return failure("no such window");
        }
        if (op == "eval") {
            // The callback shares ownership of the holder, so if it runs after a stop has ended
            // the wait, it still writes to live memory.
            auto done = std::make_shared<MainThreadAnswer<Result<std::string>>>();
            window->evaluate(request.at("script").get<std::string>(), [done](Result<std::string> r) { done->set(std::move(r)); });
            auto result = done->wait(stop);
            // Two layers: an empty optional means that the control stopped first, a failed Result
            // that the evaluation itself failed.
            if (!result) return failure("the program is exiting");
            if (!*result) return failure(result->error().message);
            // The result text is parsed, so {"a":1} reaches the client as an object and not as a
            // quoted string. Text that is not JSON throws and becomes an error answer in
            // converse().
            return {{"ok", true}, {"value", json::parse(**result)}};
        }
        if (op == "snapshot") {
            auto done = std::make_shared<MainThreadAnswer<Result<void>>>();
            window->snapshot_png(request.at("path").get<std::string>(), [done](Result<void> r) { done->set(std::move(r)); });
            auto result = done->wait(stop);
            if (!result) return failure("the program is exiting");
            if (!*result) return failure(result->error().message);
            return {{"ok", true}};
        }
        if (op == "resize") {
            // Answers as soon as the call returns; unlike eval and snapshot there is no callback
            // to wait for. Both sizes are required.
            window->resize(request.at("width").get<int>(), request.at("height").get<int>());
            return {{"ok", true}};
        }
        if (op == "close") {
            window->close();
            return {{"ok", true}};
        }
        if (op == "minimize") {
            window->minimize();
            return {{"ok", true}};
        }
        if (op == "unminimize") {
            window->unminimize();
            return {{"ok", true}};
        }
        Op extra;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and called after it is released, so an operation may take long
            // or call add_op itself without blocking on mutex_.
            if (auto it = ops_.find(op); it != ops_.end()) extra = it->second;
        }
        if (!extra) return failure("unknown op " + op);
        return extra(request);
    }

    shell::Shell& shell_;
    std::string path_;
    int fd_;
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::map<std::string, Op> ops_;
    std::mutex clients_mutex_;
    std::set<int> open_clients_;
    // Declared after what the conversations use and before the accept thread.
    runtime::ThreadOwner conversations_;
    std::thread thread_;
};

}  // namespace

// Returns null when the variable is unset or empty, the path is too long or the socket cannot be
// opened, so callers must cope with null in this build too.
std::unique_ptr<TestControl> start_if_requested(shell::Shell& shell) {
    const char* path = std::getenv("QL_TEST_CONTROL_SOCKET");
    if (!path || !*path) return nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Leaves room for the terminating NUL, which the strcpy below relies on.
    if (std::strlen(path) >= sizeof addr.sun_path) return nullptr;
    std::strcpy(addr.sun_path, path);
    ::unlink(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Keeps group and others out of the socket file that bind creates; the old mask is restored
    // whether or not the steps succeed.
    const auto old_mask = ::umask(0077);
    // The chain stops at the first failure, so fd may be open or -1 afterwards, hence the test
    // before the close below.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0;
    ::umask(old_mask);
    if (!ok) {
        log_error(LOG_TARGET, "test control socket '{}' could not be opened", path);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    log_info(LOG_TARGET, "test control listening on '{}'", path);
    return std::make_unique<SocketControl>(shell, path, fd);
}

// "2500" gives 2500 ms; unset or empty gives none.
std::optional<std::chrono::milliseconds> close_limit_override() {
    const char* text = std::getenv("QL_TEST_CLOSE_LIMIT_MS");
    if (!text || !*text) return std::nullopt;
    return std::chrono::milliseconds(std::strtoll(text, nullptr, 10));
}

std::optional<std::uint32_t> checkpoint_seconds_override() {
    const char* text = std::getenv("QL_TEST_CHECKPOINT_SECONDS");
    if (!text || !*text) return std::nullopt;
    const auto seconds = std::strtoul(text, nullptr, 10);
    // strtoul returns 0 for text that is not a number, so that is refused along with a real 0. "1"
    // and "3600" pass, "3601" does not, and "-1" wraps to a huge value and is refused.
    if (seconds == 0 || seconds > 3600) return std::nullopt;
    return static_cast<std::uint32_t>(seconds);
}

std::optional<double> held_audio_limit_override() {
    const char* text = std::getenv("QL_TEST_HELD_AUDIO_SECONDS");
    if (!text || !*text) return std::nullopt;
    const double seconds = std::strtod(text, nullptr);
    // Written as a negated comparison so that "nan", which strtod accepts, is refused as well;
    // seconds <= 0.0 would let it through. "0.5" passes.
    if (!(seconds > 0.0) || seconds > 3600.0) return std::nullopt;
    return seconds;
}

}  // namespace ql::platform::test_control

#else

namespace ql::platform::test_control {

// The same signatures as above, so callers build without conditions of their own, and here the
// environment variables are not read.
std::unique_ptr<TestControl> start_if_requested(shell::Shell&) { return nullptr; }
std::optional<std::chrono::milliseconds> close_limit_override() { return std::nullopt; }
std::optional<std::uint32_t> checkpoint_seconds_override() { return std::nullopt; }
std::optional<double> held_audio_limit_override() { return std::nullopt; }

}  // namespace ql::platform::test_control

#endif
