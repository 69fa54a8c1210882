// Streaming recognition through the real program while the service misbehaves: speech plays
// into the private microphone, and the loopback service drops the connection, refuses the next
// handshake with HTTP 500, and is stopped and started again on the same port. After Stop, every
// line the page showed as final before a fault is in transcripts.json, in the history row and
// on the history page; each sentence a dropped connection had on screen is kept as a line of
// its own; and no line is a cut copy of another.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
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

constexpr const char* CREDENTIAL = "faults-service-credential-81a4";
constexpr const char* STREAMING_MODEL = "loop-asr-realtime";
constexpr const char* STREAMING_MODEL_NAME = "Loopback Cloud ASR";
const char* const PHRASES[] = {"Good morning everyone, let us begin the weekly review.",
                               "The budget for the next quarter was approved yesterday.",
                               "Please send the minutes to the whole team before Friday.",
                               "We will meet again at the same time next week."};
// Times the phrases are played over: far more speech than the faults need.
constexpr int SPEECH_ROUNDS = 10;
// Audio frames a connection takes after the command before it may be dropped.
constexpr std::size_t DROP_AFTER_FRAMES = 5;
constexpr const char* CONNECT_FAILED_LOG = "远程流式 ASR 连接失败";

// Generous: every step crosses the web view, and the run is sanitized on a shared machine.
constexpr auto PAGE_LIMIT = 60s;
constexpr auto LINES_LIMIT = 90s;

// Texts of the final lines on the Transcribe page, in order.
constexpr const char* PAGE_FINAL_LINES =
    "[...document.querySelectorAll('[data-testid=paragraph] [data-testid=line] > span:not(.italic)')]"
    ".map(e => e.textContent)";

json read_json(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in, nullptr, false);
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : " ") + t;
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Lines that repeat another, or are another with its start or end cut off.
std::vector<std::string> cut_copies(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t j = 0; j < lines.size(); ++j) {
            if (i == j) continue;
            const std::string& a = lines[i];
            const std::string& b = lines[j];
            if (a == b || (a.size() < b.size() && (b.starts_with(a) || b.ends_with(a))))
                out.push_back("'" + a + "' / '" + b + "'");
        }
    return out;
}

class RecognitionFaults : public PulseTest {
public:
    void SetUp() override {
        PulseTest::SetUp();
        ASSERT_TRUE(unlock_session_keyring());
    }
    void TearDown() override {
        speech_.kill();
        PulseTest::TearDown();
    }

    // The credential, the switch and the address as the settings pages store them, then the
    // streaming model chosen in the setup dialog and the recording started from it.
    void start_recording(const RecognitionServer& server) {
        app_.invoke("api_save_setting", {{"key", "remote.service_credential"}, {"value", CREDENTIAL}});
        app_.invoke("set_remote_enabled", {{"enabled", true}});
        app_.invoke("set_remote_endpoint", {{"endpoint", server.url()}});
        ASSERT_TRUE(app_.reload()) << "the page did not come back after the reload";
        app_.click("[data-testid=main-button]");
        ASSERT_NO_FATAL_FAILURE(app_.prepare_recording_setup(STREAMING_MODEL_NAME));
        app_.click("[data-testid=setup-start]");
        ASSERT_TRUE(app_.wait_until(
            "document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')", PAGE_LIMIT))
            << "the recording did not start";
    }

    // The phrases with 1.2 s of silence after each, over and over, played in the background.
    void start_speech() {
        std::vector<std::string> join{"sox"};
        for (const char* phrase : PHRASES) {
            const fs::path wav = pulse_->make_speech(phrase);
            const std::string padded = wav.string() + ".padded.wav";
            ASSERT_EQ(run_program({"sox", wav.string(), padded, "pad", "0", "1.2"}), 0);
            join.push_back(padded);
        }
        const fs::path joined_wav = pulse_->dir() / "speech-joined.wav";
        const fs::path looped_wav = pulse_->dir() / "speech-looped.wav";
        join.push_back(joined_wav.string());
        ASSERT_EQ(run_program(join), 0);
        ASSERT_EQ(run_program({"sox", joined_wav.string(), looped_wav.string(), "repeat",
                               std::to_string(SPEECH_ROUNDS - 1)}),
                  0);
        speech_ = pulse_->play(looped_wav, "micfeed");
    }

    std::vector<std::string> page_lines() const {
        const auto v = app_.eval(std::string("return ") + PAGE_FINAL_LINES + ";");
        return v.is_array() ? v.get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    // Waits until the page shows more final lines than `seen`.
    bool more_lines_than(std::size_t seen) const {
        return app_.wait_until(std::string(PAGE_FINAL_LINES) + ".length > " + std::to_string(seen), LINES_LIMIT);
    }

    bool reconnected_after(const RecognitionServer& server, std::size_t sessions) const {
        return wait_for([&] { return server.streaming_sessions() > sessions; }, LINES_LIMIT);
    }

    // Records from a service whose utterances begin alike until it has given two finals and
    // is in the middle of the next sentence: then `end_it` ends the recording.
    void record_and_end_mid_sentence(const RecognitionServer& server, const std::function<void()>& end_it) {
        ASSERT_TRUE(app_.start()) << "the main window did not come up";
        ASSERT_NO_FATAL_FAILURE(start_recording(server));
        ASSERT_NO_FATAL_FAILURE(start_speech());
        ASSERT_TRUE(wait_for([&] {
            const auto answers = server.answers();
            const auto finals = std::count_if(answers.begin(), answers.end(),
                                              [](const RecognitionAnswer& a) { return a.kind == "final"; });
            return finals >= 2 && answers.back().kind == "partial";
        }, LINES_LIMIT)) << "the service never got into a third sentence";
        end_it();
    }

    // Every final the service sent, the one that answered the end of the audio included, is a
    // whole line of transcripts.json and stands whole in the history row, whose duration is set.
    void expect_every_final_saved(const RecognitionServer& server) {
        std::vector<std::string> finals;
        bool end_answered = false;
        for (const auto& a : server.answers())
            if (a.kind == "final") {
                finals.push_back(a.text);
                end_answered = end_answered || a.answers_end;
            }
        EXPECT_TRUE(end_answered) << "the recording ended between sentences; finals: " << json(finals).dump();

        const auto recordings = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
        ASSERT_TRUE(recordings.is_array() && recordings.size() == 1u) << recordings.dump();
        const json row = recordings[0];
        const fs::path folder = row.value("folder_path", "");

        std::vector<std::string> file_lines;
        for (const auto& seg : read_json(folder / "transcripts.json").value("segments", json::array()))
            file_lines.push_back(seg.value("text", ""));
        const std::set<std::string> file_set(file_lines.begin(), file_lines.end());
        for (const auto& f : finals) EXPECT_TRUE(file_set.contains(f)) << "not a line of transcripts.json: " << f;
        EXPECT_EQ(file_lines.size(), finals.size()) << json(file_lines).dump();

        const auto detail = app_.invoke("api_get_recording", {{"recordingId", row["id"]}, {"authToken", nullptr}});
        const json duration = detail.value("duration_ms", json());
        EXPECT_TRUE(duration.is_number() && duration.get<double>() > 0) << "History would show no duration";
        std::vector<std::string> segment_texts;
        for (const auto& seg : detail.value("segments", json::array())) segment_texts.push_back(seg.value("text", ""));
        const std::string history = joined(segment_texts);
        for (const auto& f : finals) EXPECT_NE(history.find(f), std::string::npos) << "not in the history row: " << f;
        EXPECT_EQ(history, joined(finals)) << "the history row holds more than the service said";
    }

    AppSession app_;
    ChildProcess speech_;
};

RecognitionServerConfig shared_openings_service() {
    auto config = streaming_recognition_service(STREAMING_MODEL, STREAMING_MODEL_NAME, CREDENTIAL);
    config.shared_openings = true;
    return config;
}

TEST_F(RecognitionFaults, EveryLineShownBeforeADropARefusalOrARestartIsKept) {
    RecognitionServer server(streaming_recognition_service(STREAMING_MODEL, STREAMING_MODEL_NAME, CREDENTIAL));
    ASSERT_TRUE(app_.start()) << "the main window did not come up";
    ASSERT_NO_FATAL_FAILURE(start_recording(server));
    ASSERT_NO_FATAL_FAILURE(start_speech());

    // Each fault strikes once the page shows a final line it did not show before the last one.
    // `ever_shown` keeps every line of every snapshot, should one vanish from the page later.
    std::vector<std::string> shown_before_faults;
    std::vector<std::string> ever_shown;
    auto before_fault = [&](const char* fault) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(more_lines_than(shown_before_faults.size()))
            << "no new line before the " << fault << "; page: " << json(page_lines()).dump();
        shown_before_faults = page_lines();
        for (const auto& line : shown_before_faults)
            if (std::find(ever_shown.begin(), ever_shown.end(), line) == ever_shown.end()) ever_shown.push_back(line);
    };

    // 1. A connection dropped in the middle of a sentence.
    ASSERT_NO_FATAL_FAILURE(before_fault("drop"));
    std::size_t sessions = server.streaming_sessions();
    server.drop_after_frames(DROP_AFTER_FRAMES);
    ASSERT_TRUE(wait_for([&] { return server.dropped_partials().size() == 1; }, LINES_LIMIT)) << "no drop happened";
    ASSERT_TRUE(reconnected_after(server, sessions)) << "the program did not reconnect after the drop";

    // 2. Another drop, and the handshake of the reconnect answered with 500.
    ASSERT_NO_FATAL_FAILURE(before_fault("refused handshake"));
    sessions = server.streaming_sessions();
    server.fail_next_upgrades(1);
    server.drop_after_frames(DROP_AFTER_FRAMES);
    ASSERT_TRUE(wait_for([&] { return server.failed_upgrades() == 1; }, LINES_LIMIT)) << "no handshake was refused";
    ASSERT_TRUE(reconnected_after(server, sessions)) << "the program did not reconnect after the 500";

    // 3. The service stops, and starts again once the program has found it gone.
    ASSERT_NO_FATAL_FAILURE(before_fault("restart"));
    sessions = server.streaming_sessions();
    const std::size_t failed_connects = occurrences(app_.log_text(), CONNECT_FAILED_LOG);
    server.stop();
    ASSERT_TRUE(wait_for([&] { return occurrences(app_.log_text(), CONNECT_FAILED_LOG) > failed_connects; },
                         LINES_LIMIT))
        << "the program never tried the stopped service";
    server.start();
    ASSERT_TRUE(reconnected_after(server, sessions)) << "the program did not reconnect after the restart";
    ASSERT_NO_FATAL_FAILURE(before_fault("stop"));
    const std::vector<std::string> shown = shown_before_faults;
    EXPECT_EQ(cut_copies(shown), std::vector<std::string>{}) << json(shown).dump();

    speech_.kill();
    app_.click("[data-testid=main-button]");
    ASSERT_TRUE(app_.wait_until("location.pathname.startsWith('/history')", PAGE_LIMIT))
        << "the page did not move to the history";
    ASSERT_TRUE(app_.wait_until("document.body.textContent.includes('Saved to history')", PAGE_LIMIT));
    EXPECT_EQ(server.refused(), 0u) << "a request went without the stored credential";

    const auto recordings = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
    ASSERT_TRUE(recordings.is_array() && recordings.size() == 1u) << recordings.dump();
    const json row = recordings[0];
    const fs::path folder = row.value("folder_path", "");

    // The meeting folder: every line shown before a fault, every sentence a drop interrupted,
    // each number once, nothing cut, and nothing the service never said.
    std::vector<std::string> file_lines;
    std::set<std::uint64_t> sequence_ids;
    const auto segments = read_json(folder / "transcripts.json").value("segments", json::array());
    for (const auto& s : segments) {
        file_lines.push_back(s.value("text", ""));
        sequence_ids.insert(s.value("sequence_id", std::uint64_t{0}));
    }
    EXPECT_EQ(sequence_ids.size(), file_lines.size()) << segments.dump();
    const std::set<std::string> file_set(file_lines.begin(), file_lines.end());
    for (const auto& line : ever_shown) EXPECT_TRUE(file_set.contains(line)) << "lost from transcripts.json: " << line;
    const auto dropped = server.dropped_partials();
    ASSERT_EQ(dropped.size(), 2u);
    for (const auto& sentence : dropped)
        EXPECT_TRUE(file_set.contains(sentence)) << "the sentence open at a drop is not a line: " << sentence;
    EXPECT_EQ(cut_copies(file_lines), std::vector<std::string>{}) << json(file_lines).dump();
    std::set<std::string> said;
    for (const auto& a : server.answers()) said.insert(a.text);
    for (const auto& line : file_lines) EXPECT_TRUE(said.contains(line)) << "never said by the service: " << line;

    // The history row (a paragraph's lines joined into one segment).
    const auto detail = app_.invoke("api_get_recording", {{"recordingId", row["id"]}, {"authToken", nullptr}});
    std::vector<std::string> segment_texts;
    for (const auto& s : detail.value("segments", json::array())) segment_texts.push_back(s.value("text", ""));
    const std::string history = joined(segment_texts);
    EXPECT_TRUE(history.starts_with(joined(shown))) << history;
    for (const auto& line : ever_shown)
        EXPECT_NE(history.find(line), std::string::npos) << "not in the history row: " << line;
    for (const auto& sentence : dropped)
        EXPECT_NE(history.find(sentence), std::string::npos) << "not in the history row: " << sentence;

    // The history page shows the recording with every line.
    if (!app_.wait_until("document.querySelector('[data-testid=segment-row]')", 10s)) {
        app_.click("[data-testid=recording-row]");
        ASSERT_TRUE(app_.wait_until("document.querySelector('[data-testid=segment-row]')", PAGE_LIMIT))
            << "the history page does not show the recording";
    }
    const std::string page = app_.eval(
        "return [...document.querySelectorAll('[data-testid=segment-row]')].map(e => e.textContent).join('\\n');");
    for (const auto& line : ever_shown)
        EXPECT_NE(page.find(line), std::string::npos) << "not on the history page: " << line;
    for (const auto& sentence : dropped)
        EXPECT_NE(page.find(sentence), std::string::npos) << "not on the history page: " << sentence;
}

}  // namespace
}  // namespace ql::test

namespace ql::test {
namespace {

// Stop pressed while a sentence is being spoken, from a service whose consecutive utterances
// begin with the same words.
TEST_F(RecognitionFaults, StopMidSentenceSavesEveryFinalWhole) {
    RecognitionServer server(shared_openings_service());
    ASSERT_NO_FATAL_FAILURE(record_and_end_mid_sentence(server, [&] { app_.click("[data-testid=main-button]"); }));
    ASSERT_TRUE(app_.wait_until("location.pathname.startsWith('/history')", PAGE_LIMIT))
        << "the page did not move to the history";
    ASSERT_TRUE(app_.wait_until("document.body.textContent.includes('Saved to history')", PAGE_LIMIT));
    speech_.kill();
    ASSERT_NO_FATAL_FAILURE(expect_every_final_saved(server));
}

// The window closed while a sentence is being spoken saves what Stop saves; a second close
// during that stop does not cut it short. The program is opened again to look.
void close_mid_sentence_and_look(RecognitionFaults& t, AppSession& app, ChildProcess& speech, bool twice) {
    RecognitionServer server(shared_openings_service());
    ASSERT_NO_FATAL_FAILURE(t.record_and_end_mid_sentence(server, [&] { app.control({{"op", "close"}}); }));
    if (twice) {
        ASSERT_TRUE(wait_for([&] { return app.log_text().find("录音进行中收到关窗请求") != std::string::npos; }, 30s))
            << "the first close was not refused for the recording";
        app.control({{"op", "close"}});
    }
    ASSERT_EQ(app.wait_exit(PAGE_LIMIT), 0) << app.log_text();
    speech.kill();
    ASSERT_TRUE(app.start()) << "the program did not start again";
    ASSERT_NO_FATAL_FAILURE(t.expect_every_final_saved(server));
}

TEST_F(RecognitionFaults, CloseMidSentenceSavesWhatStopSaves) {
    close_mid_sentence_and_look(*this, app_, speech_, false);
}

TEST_F(RecognitionFaults, ASecondCloseDuringTheStopStillSavesEveryFinal) {
    close_mid_sentence_and_look(*this, app_, speech_, true);
}

}  // namespace
}  // namespace ql::test
