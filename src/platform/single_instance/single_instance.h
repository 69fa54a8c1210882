#pragma once
// One running instance per user: the first process listens on a Unix-domain socket in the
// user's runtime folder; a later launch connects, hands over its arguments and working
// folder, and ends. Only peers of the same user id are heard.

#include <atomic>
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
    ~InstanceServer();  // stops listening and removes the socket file
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    const std::filesystem::path& socket_path() const { return path_; }

private:
    friend Result<Acquired> acquire_instance(const std::filesystem::path&, const SecondLaunch&, Handler);
    InstanceServer(std::filesystem::path path, int listen_fd, Handler handler);
    void serve();
    void serve_one(int fd);

    std::filesystem::path path_;
    int listen_fd_;
    int stop_pipe_[2] = {-1, -1};
    Handler handler_;
    std::thread thread_;
};

// Becomes the running instance, or hands `mine` to the one that runs.
Result<Acquired> acquire_instance(const std::filesystem::path& socket_path, const SecondLaunch& mine,
                                  InstanceServer::Handler on_second_launch);

}  // namespace ql::platform::single_instance
