// The feedback form's path through the real program: the page asks for the diagnostic
// bundle of the running process and sends it to a loopback feedback service.

#include <chrono>
#include <cstring>
#include <vector>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/control_client.h"
#include "support/child_process.h"
#include "support/hooked_program.h"
#include "support/http_test_server.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// SetUp only lays out a private folder per test; the program runs once a test calls start(), and
// control() talks to it over the socket in that folder.
class FeedbackFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock ticks give each run its own folder name, since copy_file throws when its
        // target already exists.
        root_ = fs::temp_directory_path() /
                ("ql-feedback-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_ / "bin");
        fs::copy_file(build_binary("quorumlane_hooked"), root_ / "bin" / "quorumlane");
        // The link puts lib beside bin, so a path relative to the copied program still reaches the
        // build's libraries.
        if (fs::exists(build_dir() / "lib")) fs::create_directory_symlink(build_dir() / "lib", root_ / "lib");
        control_ = root_ / "control.sock";
    }
    void TearDown() override {
        // A test that never started the program leaves pid_ at -1, and kill(-1) would signal every
        // process this user may signal. The wait reaps the child, so it has ended before its
        // folder is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    void start() {
        const auto exe = root_ / "bin" / "quorumlane";
        // XDG_STATE_HOME moves the program's state under root_, where program_log_dir(root_) later
        // looks for the logs.
        pid_ = start_child(exe, {{"QL_TEST_CONTROL_SOCKET", control_.string()},
                                 {"XDG_STATE_HOME", program_state_home(root_).string()}});
        // Generous: under a loaded machine the web view alone can take most of a minute.
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < deadline) {
            // A reply without a window list counts as no windows yet and is polled again. Being
            // listed is not enough: the page must have loaded before a script can run in it.
            for (const auto& w : control({{"op", "windows"}}).value("windows", json::array()))
                if (w.value("label", "") == "main" && w.value("loaded", false)) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the main window did not come up";
    }

    json control(const json& request) { return ql::test::control_request(control_, request); }

    fs::path root_;
    fs::path control_;
    pid_t pid_ = -1;
};

TEST_F(FeedbackFlow, TheRunningLogReachesTheFeedbackService) {
    HttpTestServer service;
    service.reply("POST", "/v1/feedback", {.status = 200, .body = "{}"});
    start();
    const std::string home = std::getenv("HOME");
    // The order matters: the line naming the home folder is logged before the bundle is collected,
    // and the endpoint is set before the submission. With HOME=/home/u the page logs "opened
    // /home/u/notes.txt", which the bundle must show as "opened ~/notes.txt". The script returns
    // the same string it submits, so the two can be compared.
    const std::string script = R"(
        const shell = window.__QL_INTERNALS__;
        await shell.invoke('frontend_log', {level: 'info', message: 'opened )" + home + R"(/notes.txt'});
        const bundle = await shell.invoke('collect_diag_log', {});
        await shell.invoke('set_remote_endpoint', {endpoint: ')" + service.url() + R"('});
        await shell.invoke('submit_feedback', {text: '端到端', diagLog: bundle});
        return bundle;)";
    const auto answer = control({{"op", "eval"}, {"script", script}});
    ASSERT_TRUE(answer.contains("value") && answer["value"].is_string()) << answer.dump();
    const std::string bundle = answer["value"];

    EXPECT_TRUE(bundle.starts_with("==== Quorumlane 诊断日志 ====\n")) << bundle.substr(0, 300);
    // The first section is this run's log, in the program's logs folder.
    const auto first = bundle.find("\n---- [1] ");
    ASSERT_NE(first, std::string::npos);
    const auto logs = fs::canonical(program_log_dir(root_));
    // The path must follow the marker directly: the marker is 10 characters long, so one found at
    // 100 needs the path at 110.
    EXPECT_EQ(bundle.find(logs.string() + "/app_", first), first + std::strlen("\n---- [1] ")) << bundle.substr(0, 600);
    EXPECT_NE(bundle.find("test control listening"), std::string::npos);
    EXPECT_NE(bundle.find("opened ~/notes.txt"), std::string::npos);
    // Searches the whole bundle, so a home path in any other log line fails too.
    EXPECT_EQ(bundle.find(home), std::string::npos) << "HOME " << home << " not masked";

    // Setting the address also wakes the program's own calls to that service; count the feedback only.
    std::vector<RecordedRequest> requests;
    for (auto& r : service.requests())
        if (r.method == "POST" && r.path == "/v1/feedback") requests.push_back(std::move(r));
    ASSERT_EQ(requests.size(), 1u);
    const auto body = json::parse(requests[0].body);
    EXPECT_EQ(body["text"], "端到端");
    EXPECT_EQ(body["diag_log"], bundle);
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

}  // namespace
}  // namespace ql::test
