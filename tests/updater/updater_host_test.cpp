// The update cycle through the test host's bridge, with its updater flags: check, install
// with progress on a page callback, and the restart written to a file.

#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "update_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace asio = boost::asio;
using nlohmann::json;

// The test host as a child: its first line names the bridge; closing stdin ends it.
class TestHost {
public:
    // Starts the host with pipes on its stdin and stdout and returns only after its first line has
    // been read, so the origin, port and token are ready for a Page.
    explicit TestHost(std::vector<std::string> args) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        args.insert(args.begin(), build_binary("ql_test_host").string());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            // The pointers refer to the strings in args, which stay alive until execv replaces the
            // process; execv needs the closing null.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        // Reading one byte at a time takes nothing past the newline. If the host dies early, the
        // read ends and the origin check below fails.
        std::string line;
        char c;
        while (::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
        auto field = [&](const std::string& key) {
            auto at = line.find(key + "=");
            if (at == std::string::npos) return std::string();
            at += key.size() + 1;
            return line.substr(at, line.find(' ', at) - at);
        };
        port_ = field("origin").substr(field("origin").rfind(':') + 1);
        origin_ = field("origin");
        token_ = field("token");
        EXPECT_FALSE(origin_.empty()) << "first line: " << line;
    }
    ~TestHost() {
        ::close(stdin_);
        ::close(stdout_);
        int status = 0;
        // Gives the host up to 200 waits of 25 ms, about 5 s, to end after its stdin closes.
        for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(25'000);
        // If the loop has already reaped the child, this returns -1 rather than 0, so no signal
        // goes to a process id that is no longer ours.
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }

    std::string port_, origin_, token_;

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
};

// The main window's page on the bridge; callback messages are kept as they pass.
class Page {
public:
    explicit Page(const TestHost& host) : ws_(io_) {
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", host.port_));
        // The decorator edits the upgrade request, so it has to be set before the handshake.
        ws_.set_option(beast::websocket::stream_base::decorator(
            [origin = host.origin_](beast::websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
        ws_.handshake("127.0.0.1:" + host.port_, "/__ql/ipc?token=" + host.token_ + "&label=main");
    }
    // Sends one command under a fresh id and blocks until the answer with that id arrives. Frames
    // read on the way may hold only callbacks, which are stored.
    json call(const std::string& cmd, json args = json::object()) {
        const int id = ++next_id_;
        ws_.write(asio::buffer(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
        for (;;) {
            beast::flat_buffer buffer;
            ws_.read(buffer);
            // Messages that piled up for the page come as one array.
            json frame = json::parse(beast::buffers_to_string(buffer.data()));
            if (!frame.is_array()) frame = json::array({std::move(frame)});
            std::optional<json> answer;
            // The whole frame is gone through before returning, so callbacks that follow the
            // answer in the same array are kept too.
            for (auto& m : frame) {
                if (m.contains("callback")) callbacks.push_back(m);
                if (m.contains("id") && m["id"] == id) answer = m;
            }
            if (answer) return *answer;
        }
    }
    // Grows over all calls on this page. A callback sent in a later frame than the answer is seen
    // only by the next call.
    std::vector<json> callbacks;

private:
    // Declared before the stream that runs on it, so it is built first and destroyed last.
    asio::io_context io_;
    beast::websocket::stream<asio::ip::tcp::socket> ws_;
    int next_id_ = 0;
};

TEST(UpdaterTestHost, CheckInstallRestartThroughTheBridge) {
    UpdateFixture f;
    const auto package = f.make_package("good", "new");
    // The signature is made with the fixture's key, whose public half the second host gets on its
    // command line.
    f.publish("0.2.10", package, f.key.sign_base64(package));
    const fs::path restart_file = f.work / "restart.txt";

    {
        // The build's own settings: no feed, so the check fails with a clear text.
        TestHost host({});
        // The inner scope closes this page and ends its host before the configured one starts.
        Page page(host);
        const json failed = page.call("plugin:updater|check");
        EXPECT_EQ(failed["ok"], false);
        EXPECT_EQ(failed["error"], "the updater is not configured: this build names no update feed or key");
    }

    TestHost host({"--updater-feed", f.feed_url(), "--updater-pubkey", f.key.public_key_base64(), "--updater-ca",
                   f.certs.ca_file().string(), "--install-root", f.root().string(), "--restart-file",
                   restart_file.string()});
    Page page(host);
    const json checked = page.call("plugin:updater|check");
    ASSERT_EQ(checked["ok"], true) << checked;
    EXPECT_EQ(checked["value"]["version"], "0.2.10");
    EXPECT_EQ(checked["value"]["currentVersion"], "0.2.1");

    // The rid from the check names the update to install, and 3 is the callback id under which
    // progress is reported.
    const json installed =
        page.call("plugin:updater|download_and_install", {{"rid", checked["value"]["rid"]}, {"onEvent", 3}});
    ASSERT_EQ(installed["ok"], true) << installed;
    // At least one message must lie between Started and Finished.
    ASSERT_GE(page.callbacks.size(), 3u);
    EXPECT_EQ(page.callbacks.front()["callback"], 3);
    EXPECT_EQ(page.callbacks.front()["record"]["event"], "Started");
    EXPECT_EQ(page.callbacks.back()["record"], json({{"event", "Finished"}}));
    EXPECT_EQ(read_file(f.root() / "bin" / "quorumlane"), "new");

    EXPECT_EQ(page.call("plugin:process|restart")["ok"], true);
    // The restart file holds the path of the installed program and a newline.
    EXPECT_EQ(read_file(restart_file), (f.root() / "bin" / "quorumlane").string() + "\n");
}

}  // namespace
}  // namespace ql::test
