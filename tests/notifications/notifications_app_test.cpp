// The built program with its notifications: a copy of the program (with its test control
// socket) on a private X server, a private sound server and a private session bus whose
// notification server records what the program shows.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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
#include "support/notification_server.h"
#include "support/pulse_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class NotificationsApp : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        server_.reset();
        root_ = pulse_->dir() / "app";
        fs::create_directories(root_ / "bin");
        fs::copy_file(build_binary("quorumlane_hooked"), root_ / "bin" / "quorumlane");
        if (fs::exists(build_dir() / "lib")) fs::create_directory_symlink(build_dir() / "lib", root_ / "lib");
        control_ = root_ / "control.sock";
        settings_file_ = fs::path(std::getenv("XDG_CONFIG_HOME")) / "quorumlane" / "notifications.json";
        // A recording starts only with its recognition model in place: a generated toy one.
        data_home_ = pulse_->dir() / "data";
        const auto model = data_home_ / "com.quorumlane.app" / "models" / "sense-voice";
        fs::create_directories(model);
        const std::string command = "/usr/bin/python3 '" QL_TOY_MODEL_SCRIPT "' '" + model.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        PulseTest::TearDown();
    }

    void start() {
        const auto exe = root_ / "bin" / "quorumlane";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("QL_TEST_CONTROL_SOCKET", control_.c_str(), 1);
            ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(wait_for([&] {
            auto answer = control({{"op", "windows"}});
            for (const auto& w : answer.value("windows", json::array()))
                if (w.value("label", "") == "main" && w.value("loaded", false)) return true;
            return false;
        }, 60s)) << "the main window did not come up";
    }

    static bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return pred();
    }

    json control(const json& request) { return ql::test::control_request(control_, request); }

    // Calls a command from the page; the value is "ok" or the error text.
    std::string invoke(const std::string& command, const json& args) {
        const auto script = "try { await window.__QL_INTERNALS__.invoke('" + command + "', " + args.dump() +
                            "); return 'ok'; } catch (e) { return String(e); }";
        auto answer = control({{"op", "eval"}, {"script", script}});
        return answer.value("value", answer.dump());
    }

    NotificationServer& server_ = NotificationServer::instance();
    fs::path root_, control_, settings_file_, data_home_;
    pid_t pid_ = -1;
};

TEST_F(NotificationsApp, StartGrantsConsentAndTheToastsReachTheServer) {
    start();
    ASSERT_TRUE(wait_for([&] {
        auto s = json::parse(read_file(settings_file_), nullptr, false);
        return !s.is_discarded() && s.value("consent_given", false) && s.value("system_permission_granted", false);
    }, 30s)) << read_file(settings_file_);

    ASSERT_EQ(invoke("test_notification_with_auto_consent", json::object()), "ok");
    ASSERT_TRUE(server_.wait_for_calls(1));
    EXPECT_EQ(server_.calls()[0].app_name, "Quorumlane");
    EXPECT_EQ(server_.calls()[0].summary, "Quorumlane");
    EXPECT_EQ(server_.calls()[0].body, "This is a test notification to verify the system is working correctly");

    auto settings = json::parse(read_file(settings_file_));
    settings["notification_preferences"]["show_recording_started"] = true;
    ASSERT_EQ(invoke("set_notification_settings", {{"settings", settings}}), "ok");
    ASSERT_EQ(invoke("start_recording", {{"micDeviceName", nullptr}, {"systemDeviceName", nullptr},
                                         {"meetingName", "Weekly sync"}}),
              "ok");
    ASSERT_TRUE(server_.wait_for_calls(2, 30s));
    EXPECT_EQ(server_.calls()[1].body, "Recording started for meeting: Weekly sync");
}

}  // namespace
}  // namespace ql::test
