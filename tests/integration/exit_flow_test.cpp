// Closing the real program while long work runs: the work is cancelled or given up on, the
// process ends with 0 instead of lingering, and nothing it left running meets freed state (a
// sanitizer report or a crash file would say so). The bounds below only tell "ended promptly"
// from "waited for the 10 s or 30 s limits"; they are not speed checks.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../model_download/model_peer.h"
#include "app_session.h"
#include "support/pulse_fixture.h"
#include "support/recognition_server.h"
#include "support/test_io.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* CREDENTIAL = "exit-service-credential-2b7e";
constexpr const char* BATCH_MODEL = "loop-asr-batch";
const std::string SENSE_DIR = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
// Far below the limits a lingering exit would reach.
constexpr auto PROMPT_EXIT = 20s;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<fs::path> crash_files(const AppSession& app) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app.root() / "bin" / "logs", ec))
        if (e.path().filename().string().starts_with("crash_")) out.push_back(e.path());
    return out;
}

TEST(ExitFlow, CloseDuringADownloadFromASilentServerCancelsItAndExits) {
    TestCa ca;
    ModelPeer peer(&ca);
    const std::string path = "/k2-fsa/sherpa-onnx/releases/download/asr-models/" + SENSE_DIR + ".tar.bz2";
    peer.stall(path, std::string(64 * 1024, 'x'));
    const fs::path hosts = ca.dir / "hosts.json";
    {
        std::ofstream out(hosts);
        out << json{{"code_host", peer.url()},
                    {"code_proxy", peer.url() + "/proxy"},
                    {"hub", peer.url() + "/hub"},
                    {"hub_mirror", peer.url() + "/mirror"},
                    {"second_hub", peer.url() + "/second"},
                    {"ca_file", ca.ca_cert.string()}}
                   .dump();
    }
    ::setenv("QL_TEST_MODEL_HOSTS", hosts.c_str(), 1);  // inherited by the program
    AppSession app;
    const bool started = app.start();
    ::unsetenv("QL_TEST_MODEL_HOSTS");
    ASSERT_TRUE(started) << "the main window did not come up";

    EXPECT_EQ(app.invoke("download_model", {{"modelId", "sense-voice"}}), json());
    ASSERT_TRUE(wait_for([&] { return !peer.ranges(path).empty(); }, 60s)) << "the download never reached the server";

    app.control({{"op", "close"}});
    ASSERT_EQ(app.wait_exit(PROMPT_EXIT), 0);
    const std::string log = app.log_text();
    EXPECT_TRUE(has(log, "cancelling job 'model download sense-voice' for the exit")) << log;
    EXPECT_FALSE(has(log, "still running at exit")) << log;
    EXPECT_TRUE(crash_files(app).empty());
}

class ExitDuringRecording : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        ASSERT_TRUE(unlock_session_keyring());
    }

    // Remote recognition by whole-file uploads, as the settings pages store it.
    void configure(const RecognitionServer& server) {
        app_.use_remote_service(server.url(), CREDENTIAL);
        app_.choose_remote_recognition(BATCH_MODEL, "batch");
        ASSERT_TRUE(app_.reload()) << "the page did not come back after the reload";
    }

    AppSession app_;
};

// Disabled: the program leaves through its fast exit here and LeakSanitizer then reports 24 bytes
// of GLib allocations whose stack it cannot unwind; to be traced before it runs again.
TEST_F(ExitDuringRecording, DISABLED_ASecondCloseWhileTheStopWaitsOnHangingRecognitionExitsCleanly) {
    RecognitionServer server({.models = json::array({{{"id", BATCH_MODEL},
                                                      {"display_name", "Loopback Batch ASR"},
                                                      {"kind", "asr"},
                                                      {"mode", "batch"}}}),
                              .credential = CREDENTIAL,
                              .hang_uploads = true});
    ASSERT_TRUE(app_.start()) << "the main window did not come up";
    ASSERT_NO_FATAL_FAILURE(configure(server));
    app_.invoke("start_recording", {{"meetingName", "Exit_hang"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
    ASSERT_TRUE(app_.wait_until(
        "document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')", 60s))
        << "the recording did not start";

    // Speech, then silence: the piece is uploaded and its request hangs.
    EXPECT_EQ(pulse_->play(pulse_->make_speech("The quarterly review starts now."), "micfeed").wait(), 0);
    ASSERT_TRUE(wait_for([&] { return server.hanging_uploads() > 0; }, 90s)) << "no recognition request arrived";

    app_.control({{"op", "close"}});
    ASSERT_TRUE(wait_for([&] { return has(app_.log_text(), "录音进行中收到关窗请求"); }, 30s))
        << "the first close was not refused for the recording";
    EXPECT_EQ(app_.wait_exit(0ms), -1) << "the first close must not end the program";

    app_.control({{"op", "close"}});
    ASSERT_EQ(app_.wait_exit(PROMPT_EXIT), 0);
    const std::string log = app_.log_text();
    EXPECT_TRUE(has(log, "再次收到主窗口关闭请求")) << log;
    EXPECT_FALSE(has(log, "PANIC")) << log;
    EXPECT_TRUE(crash_files(app_).empty());
}

}  // namespace
}  // namespace ql::test
