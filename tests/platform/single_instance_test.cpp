// One instance per user: hand-over to the running instance, stale sockets, other users.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <atomic>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "platform/single_instance/single_instance.h"

namespace ql::test {
namespace {

using namespace platform::single_instance;

class Folder {
public:
    Folder() {
        char tmpl[] = "/tmp/ql-instance-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<SecondLaunch> launch;

    void put(SecondLaunch l) {
        std::lock_guard lock(mutex);
        launch = std::move(l);
        cv.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return launch.has_value(); });
    }
};

// The capture's lines, looked at until `text` shows or 10 s pass.
bool wait_for_log(const log::Capture& capture, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!capture.contains(text)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheRunningInstance) {
    Folder dir;
    const auto socket = dir / "app.sock";
    Received received;
    auto first = acquire_instance(socket, {}, [&](SecondLaunch l) { received.put(std::move(l)); });
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_NE(first->server, nullptr);
    EXPECT_FALSE(first->handed_over);
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // no access for group or others

    auto second = acquire_instance(socket, {{"quorumlane", "--flag", "文件"}, "/some/where"}, nullptr);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->handed_over);
    EXPECT_EQ(second->server, nullptr);
    ASSERT_TRUE(received.wait(std::chrono::seconds(5)));
    EXPECT_EQ(received.launch->args, (std::vector<std::string>{"quorumlane", "--flag", "文件"}));
    EXPECT_EQ(received.launch->cwd, "/some/where");

    // Once the running instance ends, the next launch becomes the instance.
    first->server.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    auto third = acquire_instance(socket, {}, nullptr);
    ASSERT_TRUE(third);
    EXPECT_NE(third->server, nullptr);
}

// A command line longer than a hand-over holds is cut, not a reason to start a second
// instance: the arguments that fit go over, the rest are left out.
TEST(SingleInstance, ALongCommandLineIsStillHandedOver) {
    Folder dir;
    const auto socket = dir / "app.sock";
    Received received;
    auto first = acquire_instance(socket, {}, [&](SecondLaunch l) { received.put(std::move(l)); });
    ASSERT_TRUE(first) << first.error().message;

    const std::string long_arg(70000, 'x');
    auto second = acquire_instance(socket, {{"quorumlane", "--flag", long_arg, "after"}, "/some/where"}, nullptr);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->handed_over);
    EXPECT_EQ(second->server, nullptr);
    ASSERT_TRUE(received.wait(std::chrono::seconds(5)));
    EXPECT_EQ(received.launch->args, (std::vector<std::string>{"quorumlane", "--flag"}));
    EXPECT_EQ(received.launch->cwd, "/some/where");

    // Every argument that fits goes over, in order, up to the first one that does not.
    const std::vector<std::vector<std::string>> command_lines = {
        {"quorumlane", "a", "文件"},
        {"quorumlane", std::string(MAX_HANDOVER_MESSAGE, 'y'), "b"},
        std::vector<std::string>(20000, "abcdefgh"),
    };
    for (const auto& args : command_lines) {
        SCOPED_TRACE(args.size());
        const std::string message = handover_message({args, "/w"});
        EXPECT_LE(message.size(), MAX_HANDOVER_MESSAGE);
        ASSERT_EQ(message.back(), '\n');
        const auto parsed = nlohmann::json::parse(message);
        const auto kept = parsed["args"].get<std::vector<std::string>>();
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), args.begin()));
        if (kept.size() < args.size()) {
            EXPECT_GT(message.size() + nlohmann::json(args[kept.size()]).dump().size() + 1, MAX_HANDOVER_MESSAGE);
        }
        EXPECT_EQ(parsed["cwd"], "/w");
    }
}

// A launch while the instance closes waits for its end and then becomes the instance itself;
// the closing instance never takes it (its window would come back just to vanish).
TEST(SingleInstance, ALaunchWhileTheInstanceClosesWaitsAndThenStarts) {
    Folder dir;
    const auto socket = dir / "app.sock";
    Received received;
    std::atomic<bool> closing{false};
    auto first = acquire_instance(socket, {}, [&](SecondLaunch l) { received.put(std::move(l)); },
                                  [&] { return closing.load(); });
    ASSERT_TRUE(first) << first.error().message;
    closing = true;

    log::Capture capture;
    std::optional<Result<Acquired>> second;
    std::mutex m;
    std::condition_variable cv;
    std::thread launch([&] {
        auto got = acquire_instance(socket, {{"quorumlane"}, "/"}, nullptr);
        std::lock_guard lock(m);
        second.emplace(std::move(got));
        cv.notify_all();
    });
    ASSERT_TRUE(wait_for_log(capture, "a second launch waits for this instance to finish closing"));
    {
        std::unique_lock lock(m);
        EXPECT_FALSE(second.has_value()) << "the launch did not wait for the closing instance";
    }
    first->server.reset();
    launch.join();
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(*second) << (*second).error().message;
    EXPECT_FALSE((*second)->handed_over);
    EXPECT_NE((*second)->server, nullptr);
    EXPECT_FALSE(received.launch.has_value());
}

// An instance that listens but never confirms: the launch must end, not start beside it.
TEST(SingleInstance, AnInstanceThatDoesNotConfirmKeepsTheLaunchFromStarting) {
    Folder dir;
    const auto socket = dir / "app.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);  // accepted by the kernel, never answered
    auto got = acquire_instance(socket, {{"quorumlane"}, "/"}, nullptr);
    ::close(fd);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Closed);
}

TEST(SingleInstance, SocketLeftByACrashedInstanceIsTakenOver) {
    Folder dir;
    const auto socket = dir / "app.sock";
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);  // the file stays, nobody listens
    }
    auto acquired = acquire_instance(socket, {}, nullptr);
    ASSERT_TRUE(acquired) << acquired.error().message;
    EXPECT_NE(acquired->server, nullptr);
}

// A process of another user id connects and sends a hand-over. Returns the child's exit code:
// 0 = the instance confirmed, 1 = it could not connect, 2 = connected but refused.
int hand_over_as_other_user(const std::filesystem::path& socket) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
        const char msg[] = "{\"args\":[\"x\"],\"cwd\":\"/\"}\n";
        // The instance may close first: a refused write must not end the child by SIGPIPE.
        [[maybe_unused]] auto w = ::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
        char answer[4] = {};
        auto n = ::read(fd, answer, 3);
        ::_exit(n == 3 && answer[0] == 'o' && answer[1] == 'k' ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, ConnectionsFromAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Folder dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto socket = dir / "app.sock";
    Received received;
    log::Capture capture;
    auto first = acquire_instance(socket, {}, [&](SecondLaunch l) { received.put(std::move(l)); });
    ASSERT_TRUE(first);

    // The socket file itself keeps other users out…
    EXPECT_EQ(hand_over_as_other_user(socket), 1);
    // …and where its mode would let them in, the peer's user id still does.
    ::chmod(socket.c_str(), 0666);
    EXPECT_EQ(hand_over_as_other_user(socket), 2);
    EXPECT_FALSE(received.wait(std::chrono::milliseconds(200)));
    EXPECT_TRUE(capture.contains("refused an instance connection from user id 65534"));
}

}  // namespace
}  // namespace ql::test
