// Quit from the tray during a real recording: the built program (with its test control
// socket) on a private X server, sound server and session bus, whose tray area is the
// test's StatusNotifierWatcher. The recording is stopped and saved before the exit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/control_client.h"
#include "support/pulse_fixture.h"
#include "support/status_notifier_watcher.h"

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

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return pred();
}

class TrayQuitApp : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        root_ = pulse_->dir() / "app";
        fs::create_directories(root_ / "bin");
        fs::copy_file(build_binary("quorumlane_hooked"), root_ / "bin" / "quorumlane");
        if (fs::exists(build_dir() / "lib")) fs::create_directory_symlink(build_dir() / "lib", root_ / "lib");
        control_ = root_ / "control.sock";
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
            for (const auto& w : control({{"op", "windows"}}).value("windows", json::array()))
                if (w.value("label", "") == "main" && w.value("loaded", false)) return true;
            return false;
        }, 60s)) << "the main window did not come up";
    }

    json control(const json& request) { return ql::test::control_request(control_, request); }

    // The command's JSON result, or the error text as a string.
    json invoke(const std::string& command, const json& args) {
        const auto script = "try { return await window.__QL_INTERNALS__.invoke('" + command + "', " + args.dump() +
                            "); } catch (e) { return 'error: ' + String(e); }";
        return control({{"op", "eval"}, {"script", script}}).value("value", json());
    }

    int wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(50ms);
        }
    }

    fs::path root_, control_, data_home_;
    pid_t pid_ = -1;
};

TEST_F(TrayQuitApp, QuitDuringARecordingSavesItThenExits) {
    StatusNotifierWatcher watcher;
    start();
    const auto item = watcher.wait_for_item(30s);
    ASSERT_TRUE(item) << "the tray icon did not register";

    ASSERT_EQ(invoke("start_recording", {{"micDeviceName", nullptr}, {"systemDeviceName", nullptr},
                                         {"meetingName", "Tray quit"}}),
              json());
    json folder;
    ASSERT_TRUE(wait_for([&] {
        folder = invoke("get_meeting_folder_path", json::object());
        return folder.is_string();
    }, 20s));
    // The menu follows the recording.
    ASSERT_TRUE(wait_for([&] {
        for (const auto& r : watcher.menu_layout(*item))
            if (r.label == "\u23F9 Stop Recording") return true;
        return false;
    }, 20s));
    std::this_thread::sleep_for(2s);

    std::int32_t quit = -1;
    for (const auto& r : watcher.menu_layout(*item))
        if (r.label == "Quit") quit = r.id;
    ASSERT_TRUE(watcher.click(*item, quit));
    EXPECT_EQ(wait_exit(90s), 0);

    const fs::path dir = folder.get<std::string>();
    EXPECT_TRUE(fs::exists(dir / "audio.mp4")) << dir;
    const auto metadata = json::parse(read_file(dir / "metadata.json"), nullptr, false);
    ASSERT_FALSE(metadata.is_discarded());
    EXPECT_EQ(metadata["status"], "completed");
}

}  // namespace
}  // namespace ql::test
