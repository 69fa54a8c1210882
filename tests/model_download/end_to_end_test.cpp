// A model downloaded, listed and deleted through the program's own bridge: the test host
// (real router and dispatcher) reached over its WebSocket, with the model hosts pointed at
// a loopback peer.

#include <deque>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model_fixture.h"
#include "model_peer.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using nlohmann::json;

const std::string SENSE_DIR = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";

// The test host as a child: its first line names the bridge; closing stdin ends it.
class TestHost {
public:
    explicit TestHost(const fs::path& hosts_file) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        const std::string exe = build_binary("ql_test_host").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("QL_TEST_MODEL_HOSTS", hosts_file.c_str(), 1);
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        std::string line;
        char c;
        while (::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
        auto field = [&](const std::string& key) {
            auto at = line.find(key + "=");
            if (at == std::string::npos) return std::string();
            at += key.size() + 1;
            return line.substr(at, line.find(' ', at) - at);
        };
        origin_ = field("origin");
        token_ = field("token");
        EXPECT_FALSE(origin_.empty()) << "first line: " << line;
    }
    ~TestHost() {
        ::close(stdin_);
        ::close(stdout_);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(25'000);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    const std::string& origin() const { return origin_; }
    const std::string& token() const { return token_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string origin_, token_;
};

// One page of the main window on the bridge.
class Page {
public:
    Page(const TestHost& host) : ws_(io_) {
        const std::string port = host.origin().substr(host.origin().rfind(':') + 1);
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port));
        const std::string origin = host.origin();
        ws_.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
        ws_.handshake("127.0.0.1:" + port, "/__ql/ipc?token=" + host.token() + "&label=main");
    }
    // The call's reply; events that arrive meanwhile are kept.
    json call(const std::string& cmd, json args = json::object()) {
        const int id = ++next_id_;
        ws_.write(asio::buffer(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
        for (;;) {
            json m = read();
            if (m.contains("id") && m["id"] == id) return m;
        }
    }
    // Progress payloads until a final stage.
    std::vector<json> progress_until_final() {
        std::vector<json> out;
        auto final_seen = [&] {
            if (out.empty()) return false;
            const std::string s = out.back()["stage"];
            return s == "done" || s == "error" || s == "cancelled";
        };
        for (auto& e : events_) out.push_back(e);
        events_.clear();
        while (!final_seen()) {
            json m = read();
            (void)m;
            for (auto& e : events_) out.push_back(e);
            events_.clear();
        }
        return out;
    }

private:
    json read() {
        if (pending_.empty()) {
            beast::flat_buffer buffer;
            ws_.read(buffer);
            // Messages that piled up for the page come as one array.
            json frame = json::parse(beast::buffers_to_string(buffer.data()));
            if (!frame.is_array()) frame = json::array({std::move(frame)});
            for (auto& m : frame) pending_.push_back(std::move(m));
        }
        json m = std::move(pending_.front());
        pending_.pop_front();
        if (m.contains("record")) {
            const auto& payload = m["record"]["payload"];
            events_.push_back(payload.is_string() ? json::parse(payload.get<std::string>()) : payload);
        }
        return m;
    }

    asio::io_context io_;
    websocket::stream<asio::ip::tcp::socket> ws_;
    int next_id_ = 0;
    std::vector<json> events_;
    std::deque<json> pending_;
};

TEST(ModelDownloadEndToEnd, DownloadListDelete) {
    TempHome home;
    const fs::path models = home.home() / "models";
    const fs::path archive = home.home() / "sense.tar.bz2";
    make_archive(archive, {{SENSE_DIR + "/model.onnx", "file", "model"}, {SENSE_DIR + "/tokens.txt", "file", "t"}});
    ModelPeer peer;
    peer.file("/k2-fsa/sherpa-onnx/releases/download/asr-models/" + SENSE_DIR + ".tar.bz2", read_file(archive));
    const fs::path hosts = home.home() / "hosts.json";
    write_file(hosts, json{{"code_host", peer.url()},
                           {"code_proxy", peer.url() + "/proxy"},
                           {"hub", peer.url() + "/hub"},
                           {"hub_mirror", peer.url() + "/mirror"},
                           {"second_hub", peer.url() + "/second"}}
                          .dump());

    TestHost host(hosts);
    Page page(host);
    ASSERT_TRUE(page.call("set_models_directory_custom", {{"dir", models.string()}})["ok"]);
    ASSERT_TRUE(page.call("plugin:event|listen", {{"event", "model-download-progress"}, {"handler", 1u}})["ok"]);

    auto listed = [&] {
        const json reply = page.call("get_downloadable_models");
        for (const auto& m : reply["value"])
            if (m["id"] == "sense-voice") return m;
        return json();
    };
    const json before = listed();
    EXPECT_EQ(before["sources"][0]["label"], "GitHub");
    EXPECT_EQ(before["sources"][1]["label"], "gh-proxy 镜像");

    const json started = page.call("download_model", {{"modelId", "sense-voice"}});
    ASSERT_TRUE(started["ok"]) << started;
    std::vector<std::string> stages;
    for (const auto& p : page.progress_until_final())
        if (stages.empty() || stages.back() != p["stage"]) stages.push_back(p["stage"]);
    // The proxy (tried first) has no such file; the code host has.
    EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "extracting", "verifying", "done"}));
    EXPECT_EQ(read_file(models / SENSE_DIR / "model.onnx"), "model");

    const json installed = listed();
    EXPECT_EQ(installed["installed"], true);
    EXPECT_EQ(installed["downloading"], false);
    EXPECT_TRUE(page.call("delete_model", {{"modelId", "sense-voice"}})["ok"]);
    EXPECT_EQ(listed()["installed"], false);
}

}  // namespace
}  // namespace ql::test
