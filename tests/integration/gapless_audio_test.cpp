// A steady tone played into the private microphone for longer than two checkpoints, through
// the real program: the audio.mp4 of a stopped recording, and of a killed one joined at the next
// start, plays the tone without a break at the checkpoint joins.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_session.h"
#include "support/audio_continuity.h"
#include "support/pulse_fixture.h"
#include "support/recognition_server.h"
#include "support/test_io.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* CREDENTIAL = "gapless-test-service-credential-31c9";
constexpr const char* BATCH_MODEL = "loop-asr-batch";
constexpr auto PAGE_LIMIT = 90s;
constexpr double TONE_HZ = 440;
constexpr int TONE_SECONDS = 68;
// The tone plays in real time; generous for a sanitized run under load.
constexpr auto TONE_LIMIT = std::chrono::seconds(TONE_SECONDS + 120);

std::string read_status(const fs::path& folder) {
    std::ifstream in(folder / "metadata.json");
    return json::parse(in, nullptr, false).value("status", "");
}

class GaplessAudio : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        ASSERT_TRUE(unlock_session_keyring());
        recordings_ = app_.root() / "recordings";
        fs::create_directories(recordings_);
        tone_ = app_.root() / "tone.wav";
        ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(TONE_SECONDS), "-af",
                               "volume=2", "-ac", "1", "-c:a", "pcm_s16le", "-y", tone_.string()}),
                  0);
        ASSERT_TRUE(app_.start()) << "the main window did not come up";
        auto preferences = app_.invoke("get_recording_preferences");
        preferences["recordingsFolder"] = recordings_.string();
        app_.invoke("set_recording_preferences", {{"preferences", preferences}});
        app_.use_remote_service(server_.url(), CREDENTIAL);
        app_.choose_remote_recognition(BATCH_MODEL, "batch");
        ASSERT_TRUE(app_.reload()) << "the page did not come back after the reload";
    }

    // Starts a recording and the tone; returns the meeting folder once it exists.
    fs::path record_tone() {
        app_.invoke("start_recording", {{"meetingName", "Tone"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
        EXPECT_TRUE(app_.wait_until(
            "document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')", PAGE_LIMIT))
            << "the page did not see the recording start";
        fs::path folder;
        wait_for([&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(recordings_, ec))
                if (e.is_directory()) folder = e.path();
            return !folder.empty();
        }, 30s);
        player_ = pulse_->play(tone_, "micfeed");
        return folder;
    }

    std::size_t checkpoints(const fs::path& folder) const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder / ".checkpoints", ec)) n += e.path().extension() == ".mp4";
        return n;
    }

    // The tone in `file` runs without a break; returns its length in seconds.
    double expect_unbroken_tone(const fs::path& file) {
        const auto decoded = decode_mono(file);
        EXPECT_TRUE(decoded.has_value()) << file;
        if (!decoded) return 0;
        const auto tone = find_tone(*decoded, TONE_HZ);
        EXPECT_TRUE(tone.breaks.empty()) << tone.breaks.size() << " broken windows, the first at "
                                         << (tone.breaks.empty() ? 0.0 : double(tone.breaks[0]) / CONTINUITY_RATE) << " s";
        EXPECT_NEAR(container_seconds(file), double(decoded->size()) / CONTINUITY_RATE, 0.05);
        return double(tone.end - tone.begin) / CONTINUITY_RATE;
    }

    RecognitionServer server_{batch_recognition_service(BATCH_MODEL, CREDENTIAL)};
    AppSession app_;
    fs::path recordings_, tone_;
    ChildProcess player_;
};

TEST_F(GaplessAudio, AStoppedRecordingKeepsTheWholeToneUnbroken) {
    const auto folder = record_tone();
    ASSERT_FALSE(folder.empty()) << "no meeting folder in " << recordings_;
    EXPECT_EQ(player_.wait(), 0);
    // Two joins in the file: the second checkpoint (at 60 s) may still be encoding.
    ASSERT_TRUE(wait_for([&] { return checkpoints(folder) >= 2; }, TONE_LIMIT)) << "two checkpoints were not written";
    app_.click("[data-testid=main-button]");
    ASSERT_TRUE(wait_for([&] { return read_status(folder) == "completed"; }, PAGE_LIMIT)) << "the recording was not saved";
    // The tone's edges lie within a 10 ms window each; a dropped or repeated frame at either
    // join would change its length by more than 20 ms.
    EXPECT_NEAR(expect_unbroken_tone(folder / "audio.mp4"), TONE_SECONDS, 0.025);
}

TEST_F(GaplessAudio, AKilledRecordingIsJoinedUnbrokenAtTheNextStart) {
    const auto folder = record_tone();
    ASSERT_FALSE(folder.empty()) << "no meeting folder in " << recordings_;
    ASSERT_TRUE(wait_for([&] { return checkpoints(folder) >= 2; }, TONE_LIMIT)) << "two checkpoints were not written";
    ASSERT_EQ(::kill(app_.pid(), SIGKILL), 0);
    ASSERT_EQ(app_.wait_exit(60s), 128 + SIGKILL);
    player_.kill();

    ASSERT_TRUE(app_.start()) << "the main window did not come back";
    ASSERT_TRUE(wait_for([&] { return read_status(folder) == "completed"; }, PAGE_LIMIT)) << "the recording was not recovered";
    // The joined checkpoints end just short of 60 s of recording, inside the tone, which began
    // once the recording ran.
    EXPECT_GT(expect_unbroken_tone(folder / "audio.mp4"), 58.0);
}

}  // namespace
}  // namespace ql::test
