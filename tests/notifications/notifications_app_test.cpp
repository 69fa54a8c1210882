// The built program with its notifications: a copy of the program (with its test control
// socket) on a private X server, a private sound server and a private session bus whose
// notification server records what the program shows.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hooked_program.h"
#include "support/notification_server.h"
#include "support/pulse_fixture.h"
#include "support/toy_model.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

class NotificationsApp : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        server_.reset();
        program_.emplace(pulse_->dir() / "app");
        settings_file_ = fs::path(std::getenv("XDG_CONFIG_HOME")) / "quorumlane" / "notifications.json";
        // A recording starts only with its recognition model in place: a generated toy one.
        ASSERT_TRUE(write_toy_sense_voice(program_->models_dir() / "sense-voice"));
    }
    void TearDown() override {
        program_.reset();
        PulseTest::TearDown();
    }

    void start() { ASSERT_TRUE(program_->start()) << "the main window did not come up"; }

    // Calls a command from the page; the value is "ok" or the error text.
    std::string invoke(const std::string& command, const json& args) {
        const auto script = "try { await window.__QL_INTERNALS__.invoke('" + command + "', " + args.dump() +
                            "); return 'ok'; } catch (e) { return String(e); }";
        auto answer = program_->control({{"op", "eval"}, {"script", script}});
        return answer.value("value", answer.dump());
    }

    NotificationServer& server_ = NotificationServer::instance();
    std::optional<HookedProgram> program_;
    fs::path settings_file_;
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

    // Pause and resume, whose switches the defaults turn on.
    ASSERT_EQ(invoke("pause_recording", json::object()), "ok");
    ASSERT_TRUE(server_.wait_for_calls(3, 30s));
    EXPECT_EQ(server_.calls()[2].body, "Recording paused");
    ASSERT_EQ(invoke("resume_recording", json::object()), "ok");
    ASSERT_TRUE(server_.wait_for_calls(4, 30s));
    EXPECT_EQ(server_.calls()[3].body, "Recording resumed");
}

}  // namespace
}  // namespace ql::test
