// Closing the real program while long work runs: the work is cancelled or given up on, the
// process ends with 0 instead of lingering, and nothing it left running meets freed state (a
// sanitizer report or a crash file would say so). The bounds below only tell "ended promptly"
// from "waited for the 10 s or 30 s limits"; they are not speed checks.

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <vector>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../model_download/model_peer.h"
#include "app_session.h"
#include "support/gguf_writer.h"
#include "support/hooked_program.h"
#include "support/pulse_fixture.h"
#include "support/recognition_server.h"
#include "support/sse_test_server.h"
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
    for (const auto& e : fs::directory_iterator(program_log_dir(app.root()), ec))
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

// A logout or Ctrl-C as the program starts, long before its window exists: the signal waits for
// the main loop, and the program leaves as a close does, through its clean-up, with 0.
TEST(ExitFlow, ASignalDuringStartUpEndsTheProgramThroughItsCleanUp) {
    for (const auto& [number, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        AppSession app;
        app.launch();
        // Its log file is the first thing the program makes, right after it holds the signals.
        ASSERT_TRUE(wait_for([&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(program_log_dir(app.root()), ec))
                if (e.path().filename().string().starts_with("app_")) return true;
            return false;
        }, 60s)) << "the program never started";
        ASSERT_EQ(::kill(app.pid(), number), 0);
        ASSERT_EQ(app.wait_exit(90s), 0) << app.log_text();
        const std::string log = app.log_text();
        EXPECT_TRUE(has(log, std::string(name) + " received: ending the application as a window close does")) << log;
        EXPECT_TRUE(has(log, "Database cleanup completed successfully")) << log;
        EXPECT_TRUE(has(log, "Application cleanup complete")) << log;
        EXPECT_TRUE(crash_files(app).empty());
    }
}

// A database path that is a folder ends start-up in the fatal dialog: it speaks the locale's
// language, and a logout's SIGTERM ends it (and the program) where nobody presses its button.
TEST(ExitFlow, TheFatalStartUpDialogEndsOnASignal) {
    AppSession app;
    fs::create_directories(app.root() / "data" / "com.quorumlane.app" / "meeting_minutes.sqlite");
    const char* was = std::getenv("LC_ALL");
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("LC_ALL", "ko_KR.UTF-8", 1);  // inherited by the program
    app.launch();
    if (saved) ::setenv("LC_ALL", saved->c_str(), 1);
    else ::unsetenv("LC_ALL");
    // Logged right before the dialog opens.
    ASSERT_TRUE(wait_for([&] { return has(app.log_text(), "데이터베이스를 초기화하지 못해 앱을 시작할 수 없습니다."); }, 90s))
        << app.log_text();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(PROMPT_EXIT), 1) << app.log_text();
}

// The ffmpeg programs `parent` started that still run (a zombie has ended).
std::vector<pid_t> running_ffmpeg_children(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string stat = read_file(e.path() / "stat");
        // "<pid> (<comm>) <state> <ppid> ..."
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(ffmpeg)") == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == parent && state != 'Z') out.push_back(std::atoi(stat.c_str()));
    }
    return out;
}

// A merge of two long recordings, closed while its ffmpeg encodes: the exit cancels the merge
// and waits for it, so no ffmpeg is left writing and no half-merged folder stays behind.
TEST(ExitFlow, CloseDuringAMergeEndsItsFfmpegAndRemovesTheMergedFolder) {
    AppSession app;
    ASSERT_TRUE(app.start()) << "the main window did not come up";
    const fs::path recordings = app.root() / "recordings";
    auto preferences = app.invoke("get_recording_preferences");
    preferences["recordingsFolder"] = recordings.string();
    app.invoke("set_recording_preferences", {{"preferences", preferences}});
    // Half an hour each: joining them re-encodes an hour of audio, long enough to close during.
    const fs::path parts = app.root() / "parts";
    fs::create_directories(parts);
    for (const char* name : {"first", "second"}) {
        const fs::path wav = parts / (std::string(name) + ".wav");
        ASSERT_EQ(run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", "1800", "pinknoise",
                               "vol", "0.1"}),
                  0);
        app.invoke("start_import_audio_command", {{"sourcePath", wav.string()},
                                                  {"title", name},
                                                  {"language", nullptr},
                                                  {"model", nullptr},
                                                  {"provider", nullptr}});
        ASSERT_TRUE(wait_for([&] { return app.invoke("is_import_in_progress_command") == false; }, 120s));
    }
    json ids = json::array();
    for (const auto& row : app.invoke("api_get_recordings", {{"authToken", nullptr}})) ids.push_back(row["id"]);
    ASSERT_EQ(ids.size(), 2u) << "the imports did not reach the history";
    std::set<fs::path> before;
    for (const auto& e : fs::directory_iterator(recordings)) before.insert(e.path());

    // Not awaited: the answer comes when the merge ends.
    app.eval("window.__QL_INTERNALS__.invoke('api_merge_recordings', {recordingIds: " + ids.dump() +
             ", title: 'Exit merge', deleteSources: false, markerTemplate: null}).catch(() => {}); return null;");
    std::vector<pid_t> ffmpeg;
    ASSERT_TRUE(wait_for([&] { return !(ffmpeg = running_ffmpeg_children(app.pid())).empty(); }, 60s))
        << "the merge never started ffmpeg\n" << app.log_text();

    app.control({{"op", "close"}});
    ASSERT_EQ(app.wait_exit(PROMPT_EXIT), 0) << app.log_text();
    for (pid_t pid : ffmpeg) {
        const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
        EXPECT_TRUE(stat.find("(ffmpeg)") == std::string::npos || stat.find(") Z") != std::string::npos)
            << "ffmpeg " << pid << " still runs: " << stat;
    }
    std::set<fs::path> after;
    for (const auto& e : fs::directory_iterator(recordings)) after.insert(e.path());
    EXPECT_EQ(after, before) << "the merge left a folder behind";
    const std::string log = app.log_text();
    EXPECT_TRUE(has(log, "cancelling job 'merge' for the exit")) << log;
    EXPECT_FALSE(has(log, "still running at exit")) << log;
    EXPECT_TRUE(crash_files(app).empty());
}

// Closing the main window while one kind of long work runs. Each row says how to start the
// work in a fresh program and what shows it is under way; the close then has to end the
// program with 0 whatever the work was doing.
TEST(ExitFlow, CloseDuringLongWorkEndsTheProgramCleanly) {
    ASSERT_TRUE(unlock_session_keyring());
    // A chat service that answers the first piece and then stays silent for a minute.
    SseTestServer chat;
    chat.script("/chat/completions",
                {.chunks = {R"(data: {"choices":[{"delta":{"content":"Fir"}}]})" "\n\n"}, .hold_after = 60s});
    const json chat_config = {{"protocol", "openai"}, {"endpoint", chat.url()}, {"apiKey", "exit-chat-key"}, {"model", "m"}};
    std::size_t chat_asked_before = 0;  // the requests of the rows before
    auto chat_asked = [&] { return chat.requests().size() > chat_asked_before; };

    const fs::path work = fs::temp_directory_path() / ("ql-exit-work-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path large = work / "long-meeting.wav";
    {
        // Sparse: large to copy, nothing to write.
        std::ofstream(large).close();
        fs::resize_file(large, std::uintmax_t{1} << 30);
    }

    struct Row {
        const char* name;
        std::function<void(AppSession&)> start;
        std::function<bool(AppSession&)> under_way;
        std::function<void(AppSession&)> before_start{};
    };
    const Row rows[] = {
        {"a remote summary streaming from a silent service",
         [&](AppSession& app) {
             app.invoke("summary_generate", {{"requestId", "exit-summary"}, {"config", chat_config}, {"prompt", "Summarise."}});
         },
         [&](AppSession&) { return chat_asked(); }},
        {"a translation streaming from the custom chat service",
         [&](AppSession& app) {
             app.invoke("summary_save_config", {{"config", chat_config}});
             app.invoke("set_translation_engine", {{"engine", "custom-api"}});
             // Not awaited: the answer comes only when the stream ends.
             app.eval("window.__QL_INTERNALS__.invoke('translate_text', {text: '你好，世界', direction: 'zh-en', "
                      "target: null, requestId: 'exit-translate'}).catch(() => {}); return null;");
         },
         [&](AppSession&) { return chat_asked(); }},
        {"an import of a large audio file",
         [&](AppSession& app) {
             app.invoke("start_import_audio_command", {{"sourcePath", large.string()},
                                                       {"title", "Exit import"},
                                                       {"language", nullptr},
                                                       {"model", nullptr},
                                                       {"provider", nullptr}});
         },
         [&](AppSession& app) { return has(app.log_text(), "Starting import for 'Exit import'"); }},
        {"a local summary streaming from the helper",
         [&](AppSession& app) {
             app.invoke("summary_local_generate",
                        {{"requestId", "exit-local"}, {"prompt", "Summarise the meeting."}, {"maxTokens", 8000}});
         },
         [&](AppSession& app) { return has(app.log_text(), "本地总结收到首个 token request_id=exit-local"); },
         // A tiny model that never ends by itself, where the catalogue's summary model
         // belongs in the models folder beside the program.
         [&](AppSession& app) {
             ASSERT_TRUE(write_tiny_llama_gguf(
                 app.root() / "bin" / "models" / "qwen2.5-3b-instruct" / "qwen2.5-3b-instruct-q4_k_m.gguf",
                 {.endless = true}));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppSession app;
        if (row.before_start) {
            ASSERT_NO_FATAL_FAILURE(row.before_start(app));
        }
        ASSERT_TRUE(app.start()) << "the main window did not come up";
        chat_asked_before = chat.requests().size();
        row.start(app);
        ASSERT_TRUE(wait_for([&] { return row.under_way(app); }, 60s)) << "the work never got under way";

        app.control({{"op", "close"}});
        EXPECT_EQ(app.wait_exit(PROMPT_EXIT), 0) << app.log_text();
        EXPECT_FALSE(has(app.log_text(), "PANIC"));
        EXPECT_TRUE(crash_files(app).empty());
    }
    std::error_code ec;
    fs::remove_all(work, ec);
}

class ExitDuringRecording : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        ASSERT_TRUE(unlock_session_keyring());
    }

    // Starts the program with remote recognition by whole-file uploads to `server`, as the
    // settings pages store it.
    void start_on(const RecognitionServer& server) {
        ASSERT_TRUE(app_.start()) << "the main window did not come up";
        app_.use_remote_service(server.url(), CREDENTIAL);
        app_.choose_remote_recognition(BATCH_MODEL, "batch");
        ASSERT_TRUE(app_.reload()) << "the page did not come back after the reload";
    }

    // Closes the main window: the program must end with 0 promptly, having logged `expected`,
    // with neither a panic nor a crash file.
    void close_and_expect_clean_exit(const std::string& expected) {
        app_.control({{"op", "close"}});
        ASSERT_EQ(app_.wait_exit(PROMPT_EXIT), 0);
        const std::string log = app_.log_text();
        EXPECT_TRUE(has(log, expected)) << log;
        EXPECT_FALSE(has(log, "PANIC")) << log;
        EXPECT_TRUE(crash_files(app_).empty());
    }

    AppSession app_;
};

// Depending on how fast the cancelled stop ends, the program leaves through its orderly
// teardown (LeakSanitizer runs) or its fast exit; both must end with 0.
TEST_F(ExitDuringRecording, ASecondCloseWhileTheStopWaitsOnHangingRecognitionExitsCleanly) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL, /*hang_uploads=*/true));
    ASSERT_NO_FATAL_FAILURE(start_on(server));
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

    close_and_expect_clean_exit("再次收到主窗口关闭请求");
}

// A desktop logout during a recording: SIGTERM, then the SIGHUP a session sends after it. The
// program leaves as a window close does: the recording is stopped and saved whole (audio,
// transcript, history row), the database closed, and the exit code is 0.
TEST_F(ExitDuringRecording, ALogoutDuringARecordingSavesItAndExitsWithZero) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start_on(server));
    const fs::path recordings = app_.root() / "recordings";
    auto preferences = app_.invoke("get_recording_preferences");
    preferences["recordingsFolder"] = recordings.string();
    app_.invoke("set_recording_preferences", {{"preferences", preferences}});
    app_.invoke("start_recording", {{"meetingName", "Exit_logout"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
    ASSERT_TRUE(app_.wait_until(
        "document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')", 60s))
        << "the recording did not start";
    const auto speech = pulse_->make_speech("The quarterly review starts now.");
    EXPECT_EQ(pulse_->play(speech, "micfeed").wait(), 0);
    ASSERT_TRUE(wait_for([&] { return !server.final_texts().empty(); }, 90s)) << "no recognition request arrived";

    ASSERT_EQ(::kill(app_.pid(), SIGTERM), 0);
    ASSERT_TRUE(wait_for([&] { return has(app_.log_text(), "SIGTERM received: ending the application as a window close does"); }, 30s))
        << app_.log_text();
    ASSERT_EQ(::kill(app_.pid(), SIGHUP), 0);
    ASSERT_EQ(app_.wait_exit(120s), 0) << app_.log_text();
    const std::string log = app_.log_text();
    EXPECT_TRUE(has(log, "主窗口优雅退出：保存收尾完成，exit(0)")) << log;
    EXPECT_TRUE(has(log, "Database cleanup completed successfully")) << log;
    EXPECT_FALSE(has(log, "PANIC")) << log;
    EXPECT_TRUE(crash_files(app_).empty());

    // The meeting folder, as the stop left it.
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(recordings))
        if (e.is_directory()) folders.push_back(e.path());
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    const auto metadata = json::parse(read_file(folder / "metadata.json"), nullptr, false);
    EXPECT_EQ(metadata.value("status", ""), "completed") << metadata.dump();
    std::string probed;
    ASSERT_EQ(run_program({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                           (folder / "audio.mp4").string()},
                          &probed),
              0);
    const double speech_seconds = double(fs::file_size(speech) - 44) / 2 / 44100;  // as make_speech writes it
    EXPECT_GE(std::strtod(probed.c_str(), nullptr), speech_seconds) << "audio.mp4 lacks the speech played";
    const auto finals = server.final_texts();
    std::vector<std::string> file_lines;
    for (const auto& line : json::parse(read_file(folder / "transcripts.json"), nullptr, false).value("segments", json::array()))
        file_lines.push_back(line.value("text", ""));
    EXPECT_EQ(file_lines, finals);

    // The history row, as the next start finds it.
    ASSERT_TRUE(app_.start()) << "the program did not start again";
    const auto rows = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
    ASSERT_TRUE(rows.is_array() && rows.size() == 1u) << rows.dump();
    EXPECT_EQ(rows[0].value("folder_path", ""), folder.string());
    const auto detail = app_.invoke("api_get_recording", {{"recordingId", rows[0]["id"]}, {"authToken", nullptr}});
    std::string saved, sent;
    for (const auto& segment : detail.value("segments", json::array())) saved += segment.value("text", "") + " ";
    for (const auto& text : finals) sent += text + " ";
    EXPECT_EQ(saved, sent) << detail.dump();
}

// The voice test plays its sample into a capture whose recognition requests hang; closing
// the window cancels it and the program ends with 0.
TEST_F(ExitDuringRecording, CloseDuringAVoiceTestWhoseRecognitionHangsEndsIt) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL, /*hang_uploads=*/true));
    ASSERT_NO_FATAL_FAILURE(start_on(server));
    // Not awaited: the start answers only once the sample has played.
    app_.eval("window.__QL_INTERNALS__.invoke('start_audio_test', {modelName: 'qwen3-asr-remote', micDeviceName: null, "
              "systemDeviceName: null, remoteAsrModel: " + js_string(BATCH_MODEL) + ", language: 'en'})"
              ".catch(() => {}); return null;");
    ASSERT_TRUE(wait_for([&] { return has(app_.log_text(), "Audio test: microphone unmuted"); }, 60s))
        << "the voice test did not start\n" << app_.log_text();

    close_and_expect_clean_exit("cancelling job 'voice test' for the exit");
}

// A retranscription of an imported recording by the remote service, whose upload hangs:
// closing the window cancels it and the program ends with 0.
TEST_F(ExitDuringRecording, CloseDuringARetranscriptionWhoseUploadHangsEndsIt) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL, /*hang_uploads=*/true));
    ASSERT_NO_FATAL_FAILURE(start_on(server));
    app_.invoke("set_remote_model_choice", {{"asr", BATCH_MODEL},
                                            {"asrMode", "batch"},
                                            {"translate", nullptr},
                                            {"tts", nullptr},
                                            {"asrOffline", BATCH_MODEL},
                                            {"summary", nullptr}});
    const auto speech = pulse_->make_speech("The quarterly review starts now. Revenue grew in every region.");
    app_.invoke("start_import_audio_command", {{"sourcePath", speech.string()},
                                               {"title", "Exit retranscription"},
                                               {"language", nullptr},
                                               {"model", nullptr},
                                               {"provider", nullptr}});
    json row;
    ASSERT_TRUE(wait_for([&] {
        const auto rows = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
        if (!rows.is_array() || rows.empty()) return false;
        row = rows[0];
        return true;
    }, 60s)) << "the import did not reach the history";

    // Not awaited by the page either: progress comes as events.
    app_.invoke("start_retranscription_command", {{"meetingId", row["id"]},
                                                  {"meetingFolderPath", row["folder_path"]},
                                                  {"language", "en"},
                                                  {"model", nullptr},
                                                  {"provider", "remote"},
                                                  {"estimatedRtf", nullptr}});
    ASSERT_TRUE(wait_for([&] { return server.hanging_uploads() > 0; }, 90s))
        << "no recognition request arrived\n" << app_.log_text();

    close_and_expect_clean_exit("cancelling job 'retranscription' for the exit");
}

// Every log file in the session's folder: a second start writes one of its own beside the first.
std::string all_logs(const AppSession& app) {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(program_log_dir(app.root()), ec))
        if (e.path().filename().string().starts_with("app_")) out += read_file(e.path());
    return out;
}

// The exit code of `pid` once it has ended, -1 while it still runs after `limit`.
int wait_child_exit(pid_t pid, std::chrono::milliseconds limit) {
    int code = -1;
    wait_for([&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }, limit);
    return code;
}

using SecondStartDuringRecording = ExitDuringRecording;

// Second starts while a recording runs: one with a 70,000-character command line is refused
// before it touches anything, a plain one hands over and ends; the recording goes on to be
// saved whole by the running instance (a second instance would take the live recording for an
// interrupted one and register it).
TEST_F(SecondStartDuringRecording, ALongCommandLineIsRefusedAndAPlainStartHandsOver) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start_on(server));
    app_.invoke("start_recording", {{"meetingName", "Second_start"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
    ASSERT_TRUE(app_.wait_until(
        "document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')", 60s))
        << "the recording did not start";
    EXPECT_EQ(pulse_->play(pulse_->make_speech("The quarterly review starts now."), "micfeed").wait(), 0);
    ASSERT_TRUE(wait_for([&] { return !server.final_texts().empty(); }, 90s)) << "no recognition request arrived";

    const pid_t refused = app_.launch_another({std::string(70000, 'x')});
    ASSERT_EQ(wait_child_exit(refused, 60s), 2) << "the long command line was not refused\n" << all_logs(app_);
    const pid_t second = app_.launch_another({});
    ASSERT_EQ(wait_child_exit(second, 60s), 0) << "the second start did not hand over and end\n" << all_logs(app_);
    EXPECT_TRUE(wait_for([&] { return has(all_logs(app_), "检测到第二个实例启动"); }, 30s)) << "the window was not shown";
    EXPECT_EQ(app_.invoke("api_get_recordings", {{"authToken", nullptr}}), json::array())
        << "the live recording was registered while it ran";

    app_.click("[data-testid=main-button]");
    ASSERT_TRUE(app_.wait_until("location.pathname.startsWith('/history')", 60s)) << "the stop did not reach the history";
    const auto rows = app_.invoke("api_get_recordings", {{"authToken", nullptr}});
    ASSERT_TRUE(rows.is_array() && rows.size() == 1u) << rows.dump();
    const fs::path folder = rows[0].value("folder_path", "");
    EXPECT_EQ(json::parse(read_file(folder / "metadata.json"), nullptr, false).value("status", ""), "completed");
    std::vector<std::string> file_lines;
    for (const auto& line : json::parse(read_file(folder / "transcripts.json"), nullptr, false).value("segments", json::array()))
        file_lines.push_back(line.value("text", ""));
    EXPECT_EQ(file_lines, server.final_texts());
}

// A start while the running instance closes slowly (its stop waits on a hanging recognition):
// the closing window does not come back; the new start waits for the old program's end and
// then runs as the one instance, with its window.
TEST_F(SecondStartDuringRecording, AStartDuringASlowCloseWaitsAndThenRunsAlone) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL, /*hang_uploads=*/true));
    ::setenv("QL_TEST_CLOSE_LIMIT_MS", "8000", 1);  // inherited by both programs
    start_on(server);
    ::unsetenv("QL_TEST_CLOSE_LIMIT_MS");
    ASSERT_FALSE(HasFatalFailure());
    app_.invoke("start_recording", {{"meetingName", "Slow_close"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
    ASSERT_TRUE(app_.wait_until(
        "document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')", 60s))
        << "the recording did not start";
    EXPECT_EQ(pulse_->play(pulse_->make_speech("The quarterly review starts now."), "micfeed").wait(), 0);
    ASSERT_TRUE(wait_for([&] { return server.hanging_uploads() > 0; }, 90s)) << "no recognition request arrived";

    app_.control({{"op", "close"}});
    ASSERT_TRUE(wait_for([&] { return has(app_.log_text(), "录音进行中收到关窗请求"); }, 30s))
        << "the close was not refused for the recording";
    const pid_t second = app_.launch_another({});
    ASSERT_TRUE(wait_for([&] { return has(all_logs(app_), "a second launch waits for this instance to finish closing"); }, 60s))
        << all_logs(app_);

    EXPECT_EQ(app_.wait_exit(120s), 0) << all_logs(app_);
    EXPECT_EQ(wait_child_exit(second, 0ms), -1) << "the second start ended instead of running";
    app_.adopt(second);
    ASSERT_TRUE(app_.wait_loaded()) << "the second start never showed its window";
    EXPECT_FALSE(has(all_logs(app_), "检测到第二个实例启动")) << "the closing window was brought back";
    EXPECT_EQ(app_.wait_exit(0ms), -1) << "the program did not keep running";
}

}  // namespace
}  // namespace ql::test
