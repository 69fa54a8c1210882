// A recording started and stopped from the tray, as a desktop's tray area clicks its menu:
// the built program on a private X server, sound server and session bus, whose tray area is the
// test's StatusNotifierWatcher, recognising through the loopback streaming service. The start
// page takes the tray's start, the menu follows the recording both ways, and what was said is
// saved as a history row.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_session.h"
#include "support/pulse_fixture.h"
#include "support/recognition_server.h"
#include "support/status_notifier_watcher.h"
#include "support/test_io.h"

namespace ql::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* CREDENTIAL = "tray-service-credential-5c0e";
constexpr const char* STREAMING_MODEL = "loop-asr-tray";
constexpr const char* STREAMING_MODEL_NAME = "Loopback Tray ASR";
constexpr const char* TRAY_START = "Start Recording";
constexpr const char* TRAY_PAUSE = "\u23F8 Pause Recording";
constexpr const char* TRAY_STOP = "\u23F9 Stop Recording";

// Generous: every step crosses the web view or the bus, and the run is sanitized on a shared
// machine.
constexpr auto PAGE_LIMIT = 60s;
constexpr auto SPEECH_LIMIT = 90s;

constexpr const char* MAIN_BUTTON = "document.querySelector('[data-testid=main-button]')?.textContent";

class TrayRecording : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        ASSERT_TRUE(unlock_session_keyring());
    }

    // The menu's clickable rows, in order, as the tray area shows them.
    std::vector<std::string> enabled_labels(const RegisteredItem& item) const {
        std::vector<std::string> out;
        for (const auto& r : watcher_.menu_layout(item))
            if (!r.separator && r.enabled) out.push_back(r.label);
        return out;
    }

    bool menu_offers(const RegisteredItem& item, const std::vector<std::string>& leading) const {
        return wait_for([&] {
            const auto labels = enabled_labels(item);
            return labels.size() >= leading.size() && std::equal(leading.begin(), leading.end(), labels.begin());
        }, PAGE_LIMIT);
    }

    bool native_recording() const {
        const auto flags = app_.control({{"op", "recording_flags"}});
        return flags.value("ok", false) && flags.value("IS_RECORDING", false);
    }

    StatusNotifierWatcher watcher_;
    AppSession app_;
};

TEST_F(TrayRecording, StartAndStopFromTheTrayRecordAndTheMenuFollows) {
    RecognitionServer server(streaming_recognition_service(STREAMING_MODEL, STREAMING_MODEL_NAME, CREDENTIAL));
    ASSERT_TRUE(app_.start()) << "the main window did not come up";
    const auto item = watcher_.wait_for_item(30s);
    ASSERT_TRUE(item) << "the tray icon did not register";
    app_.use_remote_service(server.url(), CREDENTIAL);
    app_.choose_remote_recognition(STREAMING_MODEL, "streaming");
    ASSERT_TRUE(app_.reload()) << "the page did not come back after the reload";
    ASSERT_TRUE(menu_offers(*item, {TRAY_START})) << json(enabled_labels(*item)).dump();

    // The window shows another page, as it may when the user reaches for the tray; the start
    // opens the start page, which starts on the chosen model with the default devices.
    ASSERT_TRUE(watcher_.click_label(*item, "Settings"));
    ASSERT_TRUE(app_.wait_until("location.pathname.startsWith('/settings')", PAGE_LIMIT));
    ASSERT_TRUE(watcher_.click_label(*item, TRAY_START));
    ASSERT_TRUE(app_.wait_until(std::string(MAIN_BUTTON) + ".includes('Stop Recording')", PAGE_LIMIT))
        << "the page does not show a running recording; its button says "
        << app_.eval(std::string("return ") + MAIN_BUTTON + " ?? null;").dump() << "\n" << app_.log_text();
    ASSERT_TRUE(wait_for([&] { return native_recording(); }, PAGE_LIMIT)) << "the program is not recording";
    EXPECT_TRUE(menu_offers(*item, {TRAY_PAUSE, TRAY_STOP})) << json(enabled_labels(*item)).dump();
    EXPECT_EQ(app_.invoke("get_recording_state").value("is_recording", false), true);

    // Speech reaches the service through the recording the tray started.
    EXPECT_EQ(pulse_->play(pulse_->make_speech("The tray started this recording."), "micfeed").wait(), 0);
    ASSERT_TRUE(wait_for([&] { return !server.final_texts().empty(); }, SPEECH_LIMIT))
        << "the service heard no sentence";
    const auto finals = server.final_texts();
    ASSERT_TRUE(app_.wait_until("document.body.textContent.includes(" + js_string(finals[0]) + ")", PAGE_LIMIT))
        << "the page does not show the line";

    ASSERT_TRUE(watcher_.click_label(*item, TRAY_STOP));
    ASSERT_TRUE(menu_offers(*item, {TRAY_START})) << json(enabled_labels(*item)).dump();
    ASSERT_TRUE(wait_for([&] { return !native_recording(); }, PAGE_LIMIT)) << "the recording did not stop";
    ASSERT_TRUE(app_.wait_until("location.pathname.startsWith('/history')", PAGE_LIMIT))
        << "the page did not move to the history";

    json rows;
    ASSERT_TRUE(wait_for([&] {
        rows = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
        return rows.is_array() && !rows.empty();
    }, PAGE_LIMIT)) << "no history row was saved";
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    const auto detail = app_.invoke("api_get_recording", {{"recordingId", rows[0]["id"]}, {"authToken", nullptr}});
    std::string saved;
    for (const auto& segment : detail.value("segments", json::array())) saved += segment.value("text", "");
    for (const auto& text : server.final_texts())
        EXPECT_NE(saved.find(text), std::string::npos) << "not in the history row: " << text << "\n" << detail.dump();
    EXPECT_EQ(server.refused(), 0u) << "a request went without the stored credential";
}

}  // namespace
}  // namespace ql::test
