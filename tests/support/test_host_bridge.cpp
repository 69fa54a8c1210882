/*
 * Starts the test host with pipes on its stdin and stdout, reads its address and token from the
 * first line, then connects a page to it over a WebSocket. The page numbers its calls and matches
 * replies by id. Other messages met while waiting are queued for later, so the two queues in Impl
 * together keep the order of arrival.
 */
#include "support/test_host_bridge.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/page_text.h"

extern char** environ;

namespace ql::test {

namespace beast = boost::beast;
namespace asio = boost::asio;
using nlohmann::json;

TestHostProcess::TestHostProcess(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env) {
    // Everything the child needs is built before the fork: it only redirects and execs.
    std::vector<std::string> argv_text{build_binary("ql_test_host").string()};
    // argv and envp will hold pointers into these strings, so both text vectors must be complete
    // before the pointers are taken.
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // An inherited variable that `env` also names is dropped, so the child sees one value for
        // it: with HOME in `env`, the inherited HOME= entry is skipped.
        for (const auto& [key, value] : env) replaced |= name == key;
        if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // `in` feeds the child's stdin and `out` carries its stdout. The parent closes the child's
    // ends after the fork, so its read below ends if the child exits early.
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
        ADD_FAILURE() << "pipes for the test host";
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // The first line: "... origin=http://127.0.0.1:<port> token=<token> ...".
    std::string line;
    char c;
    while (pid_ > 0 && ::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    auto field = [&](const std::string& key) {
        auto at = line.find(key + "=");
        if (at == std::string::npos) return std::string();
        at += key.size() + 1;
        return line.substr(at, line.find(' ', at) - at);
    };
    origin_ = field("origin");
    token_ = field("token");
    port_ = origin_.substr(origin_.rfind(':') + 1);
    EXPECT_FALSE(origin_.empty()) << "first line: " << line;
}

TestHostProcess::~TestHostProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ <= 0) return;
    int status = 0;
    // Up to 200 polls of 25 ms, about 5 seconds. If one of them reaps the child, the next waitpid
    // returns -1, not 0, and the kill is skipped.
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(25'000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
}

struct BridgePage::Impl {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws{io};
    int next_id = 0;
    std::deque<json> unread;  // of a frame read already
    // Messages call() passed over while waiting for its reply; they are older than those in
    // `unread`.
    std::deque<json> kept;

    json read() {
        // One frame can carry several messages, so the socket is read only when the last frame's
        // are used up.
        if (unread.empty()) {
            beast::flat_buffer buffer;
            ws.read(buffer);
            for (auto& m : page_text_messages(beast::buffers_to_string(buffer.data()))) unread.push_back(std::move(m));
        }
        json m = std::move(unread.front());
        unread.pop_front();
        return m;
    }
};

BridgePage::BridgePage(const TestHostProcess& host, const std::string& label) : impl_(std::make_unique<Impl>()) {
    asio::ip::tcp::resolver resolver(impl_->io);
    asio::connect(impl_->ws.next_layer(), resolver.resolve("127.0.0.1", host.port()));
    // Must be set before the handshake, whose request then carries the host's own origin.
    impl_->ws.set_option(beast::websocket::stream_base::decorator(
        [origin = host.origin()](beast::websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
    impl_->ws.handshake("127.0.0.1:" + host.port(), "/__ql/ipc?token=" + host.token() + "&label=" + label);
}

BridgePage::~BridgePage() = default;

json BridgePage::call(const std::string& cmd, json args) {
    const int id = ++impl_->next_id;
    impl_->ws.write(asio::buffer(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump()));
    // Blocks until the matching id arrives; a failed read throws.
    for (;;) {
        json m = impl_->read();
        if (m.contains("id") && m["id"] == id) return m;
        impl_->kept.push_back(std::move(m));
    }
}

json BridgePage::next_message() {
    if (impl_->kept.empty()) return impl_->read();
    json m = std::move(impl_->kept.front());
    impl_->kept.pop_front();
    return m;
}

// Messages still in `unread` stay there for later reads.
std::vector<json> BridgePage::take_kept() {
    std::vector<json> out(std::make_move_iterator(impl_->kept.begin()), std::make_move_iterator(impl_->kept.end()));
    impl_->kept.clear();
    return out;
}

}  // namespace ql::test
