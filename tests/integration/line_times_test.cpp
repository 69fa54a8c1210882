// Where the saved lines of a streaming recording lie in its audio, on every way a recording is
// saved: Stop on the page after a pause and a visit to another page, SIGTERM, and a kill -9
// recovered at the next start. Speech plays into the private microphone with silence between
// phrases; the speech is then found again in the saved audio.mp4 itself, and every line of
// transcripts.json, every history row and every SubRip cue must sit on it.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_session.h"
#include "support/pulse_fixture.h"
#include "support/recognition_server.h"
#include "support/test_io.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* TIMES_CREDENTIAL = "times-service-credential-3c91";
constexpr const char* TIMES_MODEL = "loop-asr-realtime";
constexpr const char* TIMES_MODEL_NAME = "Loopback Cloud ASR";
const char* const TIMES_PHRASES[] = {"Good morning everyone, let us begin the weekly review.",
                                     "The budget for the next quarter was approved yesterday.",
                                     "Please send the minutes to the whole team before Friday."};
constexpr int TIMES_ROUNDS = 8;
constexpr double SILENCE_AFTER_PHRASE = 1.5;
// How far a saved time may lie from the speech it stands for.
constexpr double TIME_TOLERANCE = 0.5;
// Long enough that times which ignore it are plainly off.
constexpr auto PAUSE_LENGTH = 4s;
constexpr auto TIMES_PAGE_LIMIT = 60s;
constexpr auto TIMES_LINES_LIMIT = 90s;
constexpr auto TIMES_CHECKPOINT_LIMIT = 180s;

struct Speech {
    double start;
    double end;
};

// The speech of a saved file as the loopback service hears it: 20 ms windows above RMS 0.02,
// quiet stretches shorter than the 0.6 s that end its utterances bridged.
std::vector<Speech> speech_in(const fs::path& audio) {
    std::string pcm;
    EXPECT_EQ(run_program({"ffmpeg", "-v", "error", "-i", audio.string(), "-f", "s16le", "-ac", "1", "-ar", "16000", "-"},
                          &pcm),
              0);
    constexpr std::size_t WINDOW = 320;
    std::vector<Speech> out;
    const std::size_t samples = pcm.size() / 2;
    for (std::size_t at = 0; at + WINDOW <= samples; at += WINDOW) {
        double squares = 0.0;
        for (std::size_t i = at; i < at + WINDOW; ++i) {
            const auto lo = static_cast<unsigned char>(pcm[2 * i]);
            const auto hi = static_cast<unsigned char>(pcm[2 * i + 1]);
            const double x = static_cast<std::int16_t>(lo | (hi << 8)) / 32768.0;
            squares += x * x;
        }
        if (std::sqrt(squares / WINDOW) <= 0.02) continue;
        const double from = static_cast<double>(at) / 16000.0;
        const double to = static_cast<double>(at + WINDOW) / 16000.0;
        if (!out.empty() && from - out.back().end < 0.6) out.back().end = to;
        else out.push_back({from, to});
    }
    return out;
}

std::string speech_text(const std::vector<Speech>& speech) {
    std::ostringstream s;
    for (const auto& p : speech) s << "[" << p.start << ", " << p.end << "] ";
    return s.str();
}

// The stretch whose start lies nearest to `t`.
std::size_t nearest_start(const std::vector<Speech>& speech, double t) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < speech.size(); ++i)
        if (std::fabs(speech[i].start - t) < std::fabs(speech[best].start - t)) best = i;
    return best;
}

// "00:00:11,310" in seconds.
double srt_seconds(const std::string& s) {
    return std::stoi(s.substr(0, 2)) * 3600.0 + std::stoi(s.substr(3, 2)) * 60.0 + std::stoi(s.substr(6, 2)) +
           std::stoi(s.substr(9, 3)) / 1000.0;
}

json read_times_json(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in, nullptr, false);
}

class LineTimes : public PulseTest {
public:
    void SetUp() override {
        PulseTest::SetUp();
        ASSERT_TRUE(unlock_session_keyring());
    }
    void TearDown() override {
        speech_.kill();
        PulseTest::TearDown();
    }

    void start_recording(const RecognitionServer& server) {
        ASSERT_TRUE(app_.start()) << "the main window did not come up";
        recordings_ = app_.root() / "recordings";
        fs::create_directories(recordings_);
        auto preferences = app_.invoke("get_recording_preferences");
        preferences["recordingsFolder"] = recordings_.string();
        app_.invoke("set_recording_preferences", {{"preferences", preferences}});
        app_.invoke("api_save_setting", {{"key", "remote.service_credential"}, {"value", TIMES_CREDENTIAL}});
        app_.invoke("set_remote_enabled", {{"enabled", true}});
        app_.invoke("set_remote_endpoint", {{"endpoint", server.url()}});
        ASSERT_TRUE(app_.reload()) << "the page did not come back after the reload";
        app_.click("[data-testid=main-button]");
        ASSERT_NO_FATAL_FAILURE(app_.prepare_recording_setup(TIMES_MODEL_NAME));
        app_.click("[data-testid=setup-start]");
        ASSERT_TRUE(recording_shown()) << "the recording did not start";
        // Speech starts after the recording, so the file opens with silence of its own.
        std::vector<std::string> join{"sox"};
        for (const char* phrase : TIMES_PHRASES) {
            const fs::path wav = pulse_->make_speech(phrase);
            const std::string padded = wav.string() + ".padded.wav";
            ASSERT_EQ(run_program({"sox", wav.string(), padded, "pad", "0", std::to_string(SILENCE_AFTER_PHRASE)}), 0);
            join.push_back(padded);
        }
        const fs::path joined = pulse_->dir() / "times-joined.wav";
        const fs::path looped = pulse_->dir() / "times-looped.wav";
        join.push_back(joined.string());
        ASSERT_EQ(run_program(join), 0);
        ASSERT_EQ(run_program({"sox", joined.string(), looped.string(), "repeat", std::to_string(TIMES_ROUNDS - 1)}), 0);
        speech_ = pulse_->play(looped, "micfeed");
    }

    bool recording_shown() const {
        return app_.wait_until(
            "document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')",
            TIMES_PAGE_LIMIT);
    }

    std::size_t finals_given(const RecognitionServer& server) const {
        const auto answers = server.answers();
        return static_cast<std::size_t>(
            std::count_if(answers.begin(), answers.end(), [](const RecognitionAnswer& a) { return a.kind == "final"; }));
    }
    // Waits until the service has given `more` finals beyond those it had given.
    bool more_finals(const RecognitionServer& server, std::size_t more) const {
        const std::size_t had = finals_given(server);
        return wait_for([&] { return finals_given(server) >= had + more; }, TIMES_LINES_LIMIT);
    }

    // A pause of PAUSE_LENGTH while the speech plays on (the audio of the pause is not saved).
    void pause_a_while() {
        app_.invoke("pause_recording");
        ASSERT_TRUE(wait_for([&] { return app_.invoke("is_recording_paused") == json(true); }, TIMES_PAGE_LIMIT));
        // Time has to pass for the pause to matter; nothing is waited for here.
        std::this_thread::sleep_for(PAUSE_LENGTH);
        app_.invoke("resume_recording");
    }

    // The only history row, with its segments.
    json history_row() const {
        const auto recordings = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
        EXPECT_TRUE(recordings.is_array() && recordings.size() == 1u) << recordings.dump();
        if (!recordings.is_array() || recordings.empty()) return json::object();
        return app_.invoke("api_get_recording", {{"recordingId", recordings[0]["id"]}, {"authToken", nullptr}});
    }

    // Every line of transcripts.json starts and ends within the tolerance of its own stretch of
    // speech in audio.mp4, each line on a later stretch than the one before; every history row
    // and its SubRip cue run from the speech of the first line they hold to that of the last.
    // Lines past `checked_until` (seconds of audio) are not looked at: a kill loses what
    // followed the last checkpoint.
    void expect_lines_on_their_speech(double checked_until = 1e18) {
        const json row = history_row();
        ASSERT_TRUE(row.contains("folder_path")) << row.dump();
        const fs::path folder = row.value("folder_path", "");
        const auto speech = speech_in(folder / "audio.mp4");
        ASSERT_GE(speech.size(), 3u) << speech_text(speech);
        SCOPED_TRACE("speech in audio.mp4: " + speech_text(speech));

        struct Line {
            std::string text;
            std::size_t stretch;
        };
        std::vector<Line> lines;
        for (const auto& s : read_times_json(folder / "transcripts.json").value("segments", json::array())) {
            const double start = s.value("audio_start_time", -1.0);
            if (start > checked_until) continue;
            SCOPED_TRACE("transcripts.json: " + s.dump());
            const std::size_t k = nearest_start(speech, start);
            EXPECT_NEAR(start, speech[k].start, TIME_TOLERANCE);
            EXPECT_NEAR(s.value("audio_end_time", -1.0), speech[k].end, TIME_TOLERANCE);
            if (!lines.empty()) EXPECT_GT(k, lines.back().stretch) << "two lines on one stretch of speech";
            lines.push_back({s.value("text", ""), k});
        }
        ASSERT_GE(lines.size(), 3u) << "too few lines to tell";

        // The stretches a row or cue should span: from its first line's to its last line's.
        struct Span {
            double start;
            double end;
        };
        std::vector<Span> expected;
        for (const auto& s : row.value("segments", json::array())) {
            const std::string text = s.value("text", "");
            std::optional<std::size_t> first, last;
            for (const auto& l : lines)
                if (text.find(l.text) != std::string::npos) {
                    if (!first) first = l.stretch;
                    last = l.stretch;
                }
            if (!first) continue;  // after checked_until
            SCOPED_TRACE("history row: " + s.dump());
            ASSERT_TRUE(s.contains("end_ms") && s["end_ms"].is_number()) << "a row with no end";
            expected.push_back({speech[*first].start, speech[*last].end});
            EXPECT_NEAR(s.value("start_ms", -1000) / 1000.0, expected.back().start, TIME_TOLERANCE);
            EXPECT_NEAR(s["end_ms"].get<double>() / 1000.0, expected.back().end, TIME_TOLERANCE);
        }
        ASSERT_GE(expected.size(), 1u);

        const auto exported = app_.invoke("api_export_recording", {{"recordingId", row["id"]},
                                                                   {"format", "srt"},
                                                                   {"source", nullptr},
                                                                   {"outputDir", (app_.root() / "export").string()}});
        ASSERT_TRUE(exported.contains("path")) << exported.dump();
        std::istringstream srt(read_file(exported.value("path", "")));
        std::size_t cue = 0;
        for (std::string line; std::getline(srt, line) && cue < expected.size();) {
            const auto arrow = line.find(" --> ");
            if (arrow == std::string::npos) continue;
            SCOPED_TRACE("cue: " + line);
            EXPECT_NEAR(srt_seconds(line.substr(0, arrow)), expected[cue].start, TIME_TOLERANCE);
            EXPECT_NEAR(srt_seconds(line.substr(arrow + 5)), expected[cue].end, TIME_TOLERANCE);
            ++cue;
        }
        EXPECT_EQ(cue, expected.size());
    }

    AppSession app_;
    ChildProcess speech_;
    fs::path recordings_;
};

TEST_F(LineTimes, StopAfterAPauseAndAnotherPageSavesEveryLineAtItsSpeech) {
    RecognitionServer server(streaming_recognition_service(TIMES_MODEL, TIMES_MODEL_NAME, TIMES_CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start_recording(server));
    ASSERT_TRUE(more_finals(server, 1)) << "no line before the pause";
    ASSERT_NO_FATAL_FAILURE(pause_a_while());
    ASSERT_TRUE(more_finals(server, 1)) << "no line after the pause";

    // The Transcribe page left and opened again during the recording: its recorder is new.
    app_.click("a[href='/history/']");
    ASSERT_TRUE(app_.wait_until("location.pathname.startsWith('/history')", TIMES_PAGE_LIMIT));
    app_.click("a[href='/']");
    ASSERT_TRUE(recording_shown()) << "the Transcribe page did not come back to the recording";
    ASSERT_TRUE(more_finals(server, 1)) << "no line after the page came back";

    speech_.kill();
    app_.click("[data-testid=main-button]");
    ASSERT_TRUE(app_.wait_until("document.body.textContent.includes('Saved to history')", TIMES_PAGE_LIMIT));
    ASSERT_NO_FATAL_FAILURE(expect_lines_on_their_speech());
}

TEST_F(LineTimes, SigtermAfterAPauseSavesEveryLineAtItsSpeech) {
    RecognitionServer server(streaming_recognition_service(TIMES_MODEL, TIMES_MODEL_NAME, TIMES_CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start_recording(server));
    ASSERT_TRUE(more_finals(server, 1)) << "no line before the pause";
    ASSERT_NO_FATAL_FAILURE(pause_a_while());
    ASSERT_TRUE(more_finals(server, 2)) << "no lines after the pause";

    ASSERT_EQ(::kill(app_.pid(), SIGTERM), 0);
    ASSERT_EQ(app_.wait_exit(TIMES_PAGE_LIMIT), 0) << app_.log_text();
    speech_.kill();
    ASSERT_TRUE(app_.start()) << "the program did not start again";
    ASSERT_NO_FATAL_FAILURE(expect_lines_on_their_speech());
}

TEST_F(LineTimes, AKilledRecordingRecoversEveryCheckpointedLineAtItsSpeech) {
    RecognitionServer server(streaming_recognition_service(TIMES_MODEL, TIMES_MODEL_NAME, TIMES_CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start_recording(server));
    ASSERT_TRUE(more_finals(server, 1)) << "no line before the pause";
    ASSERT_NO_FATAL_FAILURE(pause_a_while());

    // Killed once the first checkpoint is on disk and transcripts.json holds lines after the pause.
    fs::path folder;
    ASSERT_TRUE(wait_for([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(recordings_, ec))
            for (const auto& c : fs::directory_iterator(e.path() / ".checkpoints", ec))
                if (c.path().extension() == ".mp4") folder = e.path();
        if (folder.empty()) return false;
        const auto segments = read_times_json(folder / "transcripts.json").value("segments", json::array());
        return segments.size() >= 4;
    }, TIMES_CHECKPOINT_LIMIT)) << "no checkpoint with lines after the pause";
    ASSERT_EQ(::kill(app_.pid(), SIGKILL), 0);
    ASSERT_EQ(app_.wait_exit(TIMES_PAGE_LIMIT), 128 + SIGKILL);
    speech_.kill();

    ASSERT_TRUE(app_.start()) << "the program did not start again";
    ASSERT_TRUE(wait_for([&] { return fs::exists(folder / "audio.mp4"); }, TIMES_CHECKPOINT_LIMIT))
        << "the recording was not recovered";
    ASSERT_TRUE(wait_for([&] {
        const auto recordings = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
        return recordings.is_array() && recordings.size() == 1u;
    }, TIMES_PAGE_LIMIT)) << "the recovered recording is not in History";
    const auto speech = speech_in(folder / "audio.mp4");
    ASSERT_FALSE(speech.empty());
    // Lines whose speech was not checkpointed have no audio to sit on.
    ASSERT_NO_FATAL_FAILURE(expect_lines_on_their_speech(speech.back().start - 1.0));
}

}  // namespace
}  // namespace ql::test
