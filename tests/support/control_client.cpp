/*
 * Connects to a Unix stream socket, sends one JSON request and blocks until a full line or the end
 * of the stream arrives, with no timeout of its own. Each connection serves a single exchange.
 */
#include "support/control_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace ql::test {

nlohmann::json control_request(const std::string& socket_path, const nlohmann::json& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {{"ok", false}, {"error", "no control socket"}};
    }
    const auto line = request.dump() + "\n";
    [[maybe_unused]] auto w = ::write(fd, line.data(), line.size());
    std::string answer;
    char buf[65536];
    // A stream socket may deliver the answer in pieces, so reading goes on until the newline.
    while (answer.find('\n') == std::string::npos) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer.empty() ? nlohmann::json{{"ok", false}} : nlohmann::json::parse(answer);
}

}  // namespace ql::test
