// A whole recording through the real program, once per recognition mode: speech played into
// a private PulseAudio microphone, recognised by a loopback service that answers from what it
// hears, shown live on the Transcribe page, and after Stop kept in the meeting folder and the
// history database, with the page moved on to the history. QL_E2E_SNAPSHOTS names a folder
// that keeps the page snapshots for a look afterwards.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_session.h"
#include "support/pulse_fixture.h"
#include "support/recognition_server.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* CREDENTIAL = "e2e-service-credential-5d1c";
constexpr const char* STREAMING_MODEL = "loop-asr-realtime";
constexpr const char* STREAMING_MODEL_NAME = "Loopback Cloud ASR";
constexpr const char* BATCH_MODEL = "loop-asr-batch";
const char* const PHRASES[] = {"Good morning everyone, let us begin the weekly review.",
                               "The budget for the next quarter was approved yesterday."};

// Generous: every step crosses the web view, and the run is sanitized on a shared machine.
constexpr auto PAGE_LIMIT = 60s;
constexpr auto LINES_LIMIT = 90s;

json read_json(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in, nullptr, false);
}

double wav_seconds(const fs::path& wav) {  // 16-bit mono at 44.1 kHz, as make_speech writes
    return double(fs::file_size(wav) - 44) / 2 / 44100;
}

double media_seconds(const fs::path& file) {
    std::string out;
    if (run_program({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()},
                    &out) != 0)
        return -1;
    return std::strtod(out.c_str(), nullptr);
}

// joinTranscriptTexts for ASCII: the page joins the lines of a paragraph with single spaces.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : " ") + t;
    return out;
}

// Texts of the final lines on the page.
constexpr const char* FINAL_LINES =
    "[...document.querySelectorAll('[data-testid=line] span:not(.italic)')]"
    ".map(e => e.textContent).filter(t => t.includes('voiced'))";

class RecordingFlow : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        ASSERT_TRUE(unlock_session_keyring());
        if (const char* keep = std::getenv("QL_E2E_SNAPSHOTS")) snapshots_ = keep;
    }

    // The credential, the switch and the service address, as the settings pages store them;
    // then a reload, so the page's remote stores start from that configuration.
    // `before_reload` stores what else the page should find in place.
    void configure(const RecognitionServer& server, const std::function<void()>& before_reload = {}) {
        app_.use_remote_service(server.url(), CREDENTIAL);
        if (before_reload) before_reload();
        ASSERT_TRUE(app_.reload()) << "the page did not come back after the reload";
    }

    // Plays each phrase into the microphone's sink with 1.5 s of silence after it; returns
    // the seconds of speech played.
    double speak() {
        double played = 0;
        for (const char* phrase : PHRASES) {
            const auto wav = pulse_->make_speech(phrase);
            played += wav_seconds(wav);
            EXPECT_EQ(pulse_->play(wav, "micfeed").wait(), 0);
            std::this_thread::sleep_for(1500ms);
        }
        return played;
    }

    void keep_snapshot(const std::string& name) {
        const fs::path dir = snapshots_.empty() ? app_.root() : snapshots_;
        fs::create_directories(dir);
        EXPECT_TRUE(app_.snapshot(dir / (name + ".png"))) << "no snapshot " << name;
    }

    // Presses Stop and checks everything a finished recording leaves behind.
    void stop_and_check(const RecognitionServer& server, double played, std::chrono::steady_clock::time_point began) {
        app_.click("[data-testid=main-button]");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ASSERT_TRUE(app_.wait_until("location.pathname.startsWith('/history')", PAGE_LIMIT))
            << "the page did not move to the history";
        EXPECT_TRUE(app_.wait_until("document.body.textContent.includes('Saved to history')", 10s));

        const auto finals = server.final_texts();
        ASSERT_GE(finals.size(), 2u) << "the service gave fewer answers than phrases played";
        EXPECT_EQ(server.refused(), 0u) << "a request went without the stored credential";

        const auto recordings = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
        ASSERT_TRUE(recordings.is_array() && recordings.size() == 1u) << recordings.dump();
        const json row = recordings[0];
        ASSERT_TRUE(row.contains("folder_path") && row["folder_path"].is_string()) << row.dump();
        const fs::path folder = row["folder_path"].get<std::string>();

        // The meeting folder.
        const double audio = media_seconds(folder / "audio.mp4");
        EXPECT_GE(audio, played) << "audio.mp4 is shorter than the speech played into it";
        EXPECT_LE(audio, wall + 2.0) << "audio.mp4 is longer than the recording ran";
        const auto metadata = read_json(folder / "metadata.json");
        ASSERT_TRUE(metadata.is_object() && metadata.contains("devices")) << metadata.dump();
        EXPECT_EQ(metadata.value("status", ""), "completed") << metadata.dump();
        EXPECT_EQ(metadata["devices"].value("microphone", ""), "Microphone_Test") << metadata.dump();
        EXPECT_EQ(metadata["devices"].value("system_audio", ""), "Speakers_Test") << metadata.dump();
        std::vector<std::string> file_lines;
        for (const auto& s : read_json(folder / "transcripts.json").value("segments", json::array()))
            file_lines.push_back(s.value("text", ""));
        EXPECT_EQ(file_lines, finals);

        // The history row holds the page's lines (a paragraph's lines joined into one segment).
        const auto detail = app_.invoke("api_get_recording", {{"recordingId", row["id"]}, {"authToken", nullptr}});
        EXPECT_EQ(detail.value("source", ""), "realtime") << detail.dump();
        std::vector<std::string> segment_texts;
        for (const auto& s : detail.value("segments", json::array())) segment_texts.push_back(s.value("text", ""));
        EXPECT_EQ(joined(segment_texts), joined(finals)) << detail.dump();
        // Saving again for the same folder (an empty list keeps the segments) names the same row.
        const auto saved = app_.invoke("api_save_transcript", {{"recordingTitle", row["title"]},
                                                               {"segments", json::array()},
                                                               {"folderPath", folder.string()},
                                                               {"authToken", nullptr}});
        EXPECT_EQ(saved.value("recording_id", ""), row["id"]);
        EXPECT_EQ(app_.invoke("api_get_recordings", {{"authToken", nullptr}}).size(), 1u);
    }

    AppSession app_;
    fs::path snapshots_;
};

TEST_F(RecordingFlow, StreamingRecognitionFromTheSetupDialogToTheHistory) {
    RecognitionServer server(streaming_recognition_service(STREAMING_MODEL, STREAMING_MODEL_NAME, CREDENTIAL));
    ASSERT_TRUE(app_.start()) << "the main window did not come up";
    ASSERT_NO_FATAL_FAILURE(configure(server));

    app_.click("[data-testid=main-button]");
    ASSERT_TRUE(app_.wait_until("document.querySelector('[data-testid=setup-dialog]')", PAGE_LIMIT));
    ASSERT_NO_FATAL_FAILURE(app_.prepare_recording_setup(STREAMING_MODEL_NAME));
    const auto began = std::chrono::steady_clock::now();
    app_.click("[data-testid=setup-start]");
    ASSERT_TRUE(app_.wait_until("document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')",
                                PAGE_LIMIT))
        << "the recording did not start";

    const double played = speak();
    ASSERT_TRUE(app_.wait_until(std::string(FINAL_LINES) + ".length >= 2", LINES_LIMIT))
        << "live lines: " << app_.eval(std::string("return ") + FINAL_LINES + ";").dump();
    keep_snapshot("streaming-live");

    const auto targets = server.streaming_targets();
    ASSERT_FALSE(targets.empty());
    EXPECT_NE(targets.back().find(std::string("model=") + STREAMING_MODEL), std::string::npos) << targets.back();
    // Each audio chunk travelled as one frame, never cut into continuation frames.
    EXPECT_GT(server.audio_messages(), 0u);
    EXPECT_EQ(server.audio_frames(), server.audio_messages());
    ASSERT_NO_FATAL_FAILURE(stop_and_check(server, played, began));
    keep_snapshot("streaming-history");
}

TEST_F(RecordingFlow, HttpRecognitionStartedThroughTheBridge) {
    // The live chooser offers streaming models only, so the whole-file model is chosen and
    // the recognition configuration saved through the bridge, as the settings would.
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL));
    ASSERT_TRUE(app_.start()) << "the main window did not come up";
    ASSERT_NO_FATAL_FAILURE(configure(server, [&] { app_.choose_remote_recognition(BATCH_MODEL, "batch"); }));
    const auto began = std::chrono::steady_clock::now();
    app_.invoke("start_recording", {{"meetingName", "Rec_e2e_http"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
    ASSERT_TRUE(app_.wait_until("document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')",
                                PAGE_LIMIT))
        << "the page did not see the recording start";

    const double played = speak();
    ASSERT_TRUE(app_.wait_until(std::string(FINAL_LINES) + ".length >= 2", LINES_LIMIT))
        << "live lines: " << app_.eval(std::string("return ") + FINAL_LINES + ";").dump();
    keep_snapshot("http-live");

    // The frame warms the streaming channel whatever the mode; no audio may travel there.
    for (const auto& a : server.answers()) {
        EXPECT_EQ(a.kind, "upload");
        EXPECT_EQ(a.model, BATCH_MODEL);
    }
    ASSERT_NO_FATAL_FAILURE(stop_and_check(server, played, began));
    keep_snapshot("http-history");
}

}  // namespace
}  // namespace ql::test
