#pragma once
// One running instance per user: the first process listens on a Unix-domain socket in the
// user's runtime folder; a later launch connects, hands over its arguments and working
// folder, and ends. Only peers of the same user id are heard. An instance that is closing
// answers so, and the later launch waits until it has ended, then becomes the instance: two
// instances never run over the same data.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace ql::platform::single_instance {

struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

// This process's arguments and working folder.
SecondLaunch this_launch();

// "$XDG_RUNTIME_DIR/<identifier>.instance.sock"; without a usable runtime folder, a private
// folder "/tmp/<identifier>-<uid>" (created 0700, refused when someone else owns it).
Result<std::filesystem::path> default_socket_path(const std::string& identifier);

class InstanceServer;

struct Acquired {
    // Set when this process is the running instance.
    std::unique_ptr<InstanceServer> server;
    // True when another instance took the hand-over: this process should end.
    bool handed_over = false;
};

// The listening side, owned by the running instance.
class InstanceServer {
public:
    // Called on the server's own thread for every accepted hand-over.
    using Handler = std::function<void(SecondLaunch)>;
    // Called on the server's own thread for every hand-over; true once this instance is
    // closing, so the launch is told to wait for its end instead of being taken.
    using Closing = std::function<bool()>;
    ~InstanceServer();  // stops listening and removes the socket file
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    const std::filesystem::path& socket_path() const { return path_; }

private:
    friend Result<Acquired> acquire_instance(const std::filesystem::path&, const SecondLaunch&, Handler, Closing);
    InstanceServer(std::filesystem::path path, int listen_fd, int alive_fd, Handler handler, Closing closing);
    void serve();
    void serve_one(int fd);

    std::filesystem::path path_;
    int listen_fd_;
    int alive_fd_;  // locked while this instance lives; a launch that waits for its end takes it
    int stop_pipe_[2] = {-1, -1};
    Handler handler_;
    Closing closing_;
    std::thread thread_;
};

// The most a hand-over message holds; arguments that would not fit are left out of it.
inline constexpr std::size_t MAX_HANDOVER_MESSAGE = 64 * 1024;

// Becomes the running instance, or hands `mine` to the one that runs. Blocking: when the
// running instance answers that it is closing, waits until it has ended and then becomes the
// instance. Errors: ErrorKind::Closed when an instance runs but did not take the hand-over —
// this process must end without starting, or it would work over the instance's data; any
// other kind when no single-instance check could be made.
Result<Acquired> acquire_instance(const std::filesystem::path& socket_path, const SecondLaunch& mine,
                                  InstanceServer::Handler on_second_launch, InstanceServer::Closing closing = {});

// The hand-over message for `mine`: one line of JSON of at most MAX_HANDOVER_MESSAGE bytes,
// the newline included. The program name is always kept; later arguments that would pass the
// bound are left out, from the first one that does not fit.
std::string handover_message(const SecondLaunch& mine);

}  // namespace ql::platform::single_instance
