// The program killed (SIGKILL) in the middle of its work and started again, as a crash and a
// new start would be. The program's ffmpeg is a logging wrapper around the real one, placed
// beside the program (where it looks first): each call's arguments are kept, and a join into
// ".audio.joining.mp4" can be held while the marker file "hold-join" exists, and a checkpoint
// encode, once it has written its whole ".part", while "hold-encode" exists.
//
// A start that must NOT announce a folder also gets a "sentinel": a fresh interrupted recording
// that recovers. Its announcement is sent once the whole recovery pass is over, so the page's
// notice reading 1 (the sentinel alone) proves the watched folder was passed over, without
// waiting an arbitrary time for an event that should not come.

#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_session.h"
#include "support/hooked_program.h"
#include "support/pulse_fixture.h"
#include "support/recognition_server.h"
#include "support/small_disk.h"
#include "support/test_io.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* CREDENTIAL = "kill-test-service-credential-7a2e";
constexpr const char* BATCH_MODEL = "loop-asr-batch";
constexpr auto PAGE_LIMIT = 90s;
// A checkpoint is written after 30 s of audio; generous for a sanitized run under load.
constexpr auto CHECKPOINT_LIMIT = 180s;

// Texts of the final lines on the page.
constexpr const char* FINAL_LINES =
    "[...document.querySelectorAll('[data-testid=line] span:not(.italic)')]"
    ".map(e => e.textContent).filter(t => t.includes('voiced'))";

std::string notice(int count) {
    return "Recovered " + std::to_string(count) + " interrupted recording(s)";
}

json read_json(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in, nullptr, false);
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<fs::path> checkpoint_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / ".checkpoints", ec))
        if (e.path().extension() == ".mp4") out.push_back(e.path());
    return out;
}

class RecoveryKill : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        ASSERT_TRUE(unlock_session_keyring());
        recordings_ = app_.root() / "recordings";
        fs::create_directories(recordings_);
        const auto wrapper = app_.root() / "bin" / "ffmpeg";
        write_text(wrapper,
                   "#!/bin/sh\n"
                   "here=$(dirname \"$0\")/..\n"
                   "printf '%s\\n' \"$*\" >> \"$here/ffmpeg-calls.log\"\n"
                   "for last; do :; done\n"
                   "case \"$last\" in\n"
                   "  */.audio.joining.mp4)\n"
                   "    if [ -e \"$here/hold-join\" ]; then\n"
                   "      printf 'partial' > \"$last\"\n"
                   "      : > \"$here/join-held\"\n"
                   // Held until the program is gone; a killed parent ends the hold.
                   "      while kill -0 $PPID 2>/dev/null; do sleep 0.2; done\n"
                   "      exit 1\n"
                   "    fi;;\n"
                   "  *.mp4.part)\n"
                   // The stop's last checkpoint, whole but not yet renamed when the kill comes.
                   "    if [ -e \"$here/hold-encode\" ]; then\n"
                   "      ffmpeg \"$@\"; : > \"$here/encode-held\"\n"
                   "      while kill -0 $PPID 2>/dev/null; do sleep 0.2; done\n"
                   "      exit 1\n"
                   "    fi;;\n"
                   "esac\n"
                   "exec ffmpeg \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    void start() { ASSERT_TRUE(app_.start()) << "the main window did not come up"; }

    void kill_program() {
        ASSERT_EQ(::kill(app_.pid(), SIGKILL), 0);
        ASSERT_EQ(app_.wait_exit(60s), 128 + SIGKILL);
    }

    // The recordings folder of this run, the loopback recognition service, then a reload so
    // the page starts from that configuration.
    void configure(const RecognitionServer& server) {
        auto preferences = app_.invoke("get_recording_preferences");
        preferences["recordingsFolder"] = recordings_.string();
        app_.invoke("set_recording_preferences", {{"preferences", preferences}});
        app_.invoke("api_save_setting", {{"key", "remote.service_credential"}, {"value", CREDENTIAL}});
        app_.invoke("set_remote_enabled", {{"enabled", true}});
        app_.invoke("set_remote_endpoint", {{"endpoint", server.url()}});
        app_.invoke("set_remote_model_choice", {{"asr", BATCH_MODEL},
                                                {"asrMode", "batch"},
                                                {"translate", nullptr},
                                                {"tts", nullptr},
                                                {"asrOffline", nullptr},
                                                {"summary", nullptr}});
        app_.invoke("api_save_transcript_config", {{"provider", "remote-qwen3-asr"},
                                                   {"model", "qwen3-asr-remote"},
                                                   {"apiKey", nullptr},
                                                   {"authToken", nullptr},
                                                   {"remoteAsrModel", BATCH_MODEL}});
        ASSERT_TRUE(app_.reload()) << "the page did not come back after the reload";
    }

    // Starts a recording through the bridge; returns its meeting folder (the only one of the
    // recordings folder so far) once it exists.
    fs::path start_recording(const std::string& name) {
        app_.invoke("start_recording", {{"meetingName", name}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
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
        return folder;
    }

    // An interrupted recording whose one checkpoint is sound: it recovers at the next start.
    fs::path add_sentinel(const std::string& name) {
        const auto folder = recordings_ / name;
        fs::create_directories(folder / ".checkpoints");
        EXPECT_EQ(run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                               "-c:a", "aac", "-y", (folder / ".checkpoints" / "audio_chunk_000.mp4").string()}),
                  0);
        write_text(folder / "metadata.json", json({{"status", "recording"}, {"meeting_name", name}}).dump(2));
        return folder;
    }

    // Waits for the page's notice of `count`; false when it never showed.
    bool notice_shown(int count) const {
        return app_.wait_until("document.body.textContent.includes(" + js_string(notice(count)) + ")", PAGE_LIMIT);
    }
    int notices_on_page() const {
        return app_.eval("return document.body.textContent.split('interrupted recording(s)').length - 1;").get<int>();
    }

    std::vector<std::string> history_folders() const {
        std::vector<std::string> out;
        for (const auto& row : app_.invoke("api_get_recordings", {{"authToken", nullptr}}))
            out.push_back(row.value("folder_path", ""));
        std::sort(out.begin(), out.end());
        return out;
    }

    // ffmpeg calls whose arguments name `folder`.
    std::size_t ffmpeg_calls_on(const fs::path& folder) const {
        std::istringstream lines(read_file(app_.root() / "ffmpeg-calls.log"));
        std::size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(folder.string() + "/") != std::string::npos) ++n;
        return n;
    }

    // Plays a phrase into the microphone and waits until the meeting folder's transcript
    // holds `lines` lines; false when it never did.
    bool speak_until_saved(const fs::path& folder, const std::string& phrase, std::size_t lines) {
        EXPECT_EQ(pulse_->play(pulse_->make_speech(phrase), "micfeed").wait(), 0);
        return wait_for([&] { return saved_lines(folder).size() >= lines; }, CHECKPOINT_LIMIT);
    }
    static std::vector<std::string> saved_lines(const fs::path& file_or_folder) {
        const auto file = fs::is_directory(file_or_folder) ? file_or_folder / "transcripts.json" : file_or_folder;
        std::vector<std::string> out;
        const auto doc = read_json(file);
        if (doc.is_object() && doc.contains("segments") && doc["segments"].is_array())
            for (const auto& s : doc["segments"]) out.push_back(s.value("text", ""));
        return out;
    }
    // The history row of `folder` with its segment texts; null when there is none.
    json history_row(const fs::path& folder) const {
        for (const auto& row : app_.invoke("api_get_recordings", {{"authToken", nullptr}}))
            if (row.value("folder_path", "") == folder.string())
                return app_.invoke("api_get_recording", {{"recordingId", row["id"]}, {"authToken", nullptr}});
        return nullptr;
    }
    static std::vector<std::string> row_lines(const json& row) {
        std::vector<std::string> out;
        for (const auto& s : row.value("segments", json::array())) out.push_back(s.value("text", ""));
        return out;
    }
    static double media_seconds(const fs::path& file) {
        std::string out;
        if (run_program({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()},
                        &out) != 0)
            return -1;
        return std::strtod(out.c_str(), nullptr);
    }

    AppSession app_;
    fs::path recordings_;
};

TEST_F(RecoveryKill, AKilledRecordingIsAnnouncedOnceAndStaysDeletedWhenItsJoinKeepsFailing) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure(server));
    const auto folder = start_recording("Killed_meeting");
    ASSERT_FALSE(folder.empty()) << "no meeting folder in " << recordings_;
    ASSERT_TRUE(wait_for([&] { return !checkpoint_files(folder).empty(); }, CHECKPOINT_LIMIT))
        << "no checkpoint was written";
    ASSERT_NO_FATAL_FAILURE(kill_program());
    ASSERT_EQ(read_json(folder / "metadata.json").value("status", ""), "recording");
    const auto encodes = ffmpeg_calls_on(folder);  // the checkpoints written while recording
    // Checkpoints ffmpeg cannot read: every join of this folder fails.
    for (const auto& chunk : checkpoint_files(folder)) write_text(chunk, "not audio");

    // First start: registered and announced, though its audio could not be joined.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(notice_shown(1)) << app_.eval("return document.body.textContent;").dump();
    EXPECT_EQ(notices_on_page(), 1);
    EXPECT_EQ(history_folders(), std::vector<std::string>{folder.string()});
    auto metadata = read_json(folder / "metadata.json");
    EXPECT_EQ(metadata.value("recovery_failed_joins", 0), 1) << metadata.dump();
    EXPECT_EQ(metadata.value("recovery_registered", false), true) << metadata.dump();
    EXPECT_EQ(ffmpeg_calls_on(folder), encodes + 1);

    // Second start: the join is tried again, nothing is announced about it again.
    ASSERT_NO_FATAL_FAILURE(kill_program());
    const auto first_sentinel = add_sentinel("Sentinel_one");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(notice_shown(1));
    EXPECT_EQ(notices_on_page(), 1);
    EXPECT_EQ(read_json(folder / "metadata.json").value("recovery_failed_joins", 0), 2);
    EXPECT_EQ(history_folders(), (std::vector<std::string>{folder.string(), first_sentinel.string()}));
    EXPECT_EQ(ffmpeg_calls_on(folder), encodes + 2);

    // The user deletes it: no later start brings it back, announces it or runs ffmpeg on it.
    std::string id;
    for (const auto& row : app_.invoke("api_get_recordings", {{"authToken", nullptr}}))
        if (row.value("folder_path", "") == folder.string()) id = row.value("id", "");
    ASSERT_FALSE(id.empty());
    app_.invoke("api_delete_recording", {{"recordingId", id}, {"authToken", nullptr}});
    std::vector<std::string> expected{first_sentinel.string()};
    for (const char* name : {"Sentinel_two", "Sentinel_three"}) {
        SCOPED_TRACE(name);
        // Deleting the entry keeps the folder, still "recording", with its broken checkpoints.
        ASSERT_NO_FATAL_FAILURE(kill_program());
        expected.push_back(add_sentinel(name).string());
        std::sort(expected.begin(), expected.end());
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(notice_shown(1));
        EXPECT_EQ(notices_on_page(), 1);
        EXPECT_EQ(history_folders(), expected);
        EXPECT_EQ(ffmpeg_calls_on(folder), encodes + 2);
        const auto kept = read_json(folder / "metadata.json");
        EXPECT_EQ(kept.value("status", ""), "recording") << kept.dump();
        EXPECT_EQ(kept.value("recovery_failed_joins", 0), 2) << kept.dump();
    }
}

TEST_F(RecoveryKill, AJoinKilledMidWayLeavesNothingAMergeCouldRead) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure(server));
    const auto folder = start_recording("Join_killed");
    ASSERT_FALSE(folder.empty()) << "no meeting folder in " << recordings_;
    // A stop before any audio reached the saver has nothing to join.
    ASSERT_TRUE(wait_for([&] { return !checkpoint_files(folder).empty(); }, CHECKPOINT_LIMIT))
        << "no checkpoint was written";

    // Stop: the last checkpoint is written, then the join into audio.mp4 is held and the
    // program killed while it runs.
    write_text(app_.root() / "hold-join", "");
    app_.eval("document.querySelector('[data-testid=main-button]').click(); return null;");
    ASSERT_TRUE(wait_for([&] { return fs::exists(app_.root() / "join-held"); }, PAGE_LIMIT)) << "the join never ran";
    ASSERT_NO_FATAL_FAILURE(kill_program());
    fs::remove(app_.root() / "hold-join");
    ASSERT_TRUE(fs::exists(folder / ".audio.joining.mp4"));
    ASSERT_FALSE(fs::exists(folder / "audio.mp4"));
    ASSERT_EQ(read_json(folder / "metadata.json").value("status", ""), "recording");

    // The next start removes the partial output and joins the checkpoints for real.
    const auto other = add_sentinel("Other_meeting");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(notice_shown(2)) << app_.eval("return document.body.textContent;").dump();
    EXPECT_FALSE(fs::exists(folder / ".audio.joining.mp4"));
    EXPECT_FALSE(fs::exists(folder / ".audio.recovering.mp4"));
    EXPECT_TRUE(fs::exists(folder / "audio.mp4"));
    EXPECT_EQ(read_json(folder / "metadata.json").value("status", ""), "completed");

    // A merge of it with another recording reads the joined audio, never a hidden partial.
    std::vector<std::string> ids;
    for (const auto& row : app_.invoke("api_get_recordings", {{"authToken", nullptr}})) ids.push_back(row.value("id", ""));
    ASSERT_EQ(ids.size(), 2u);
    const auto calls_before = read_file(app_.root() / "ffmpeg-calls.log").size();
    const auto merged = app_.invoke("api_merge_recordings", {{"recordingIds", ids}, {"deleteSources", false}});
    ASSERT_TRUE(merged.is_object()) << merged.dump();
    const auto merge_calls = read_file(app_.root() / "ffmpeg-calls.log").substr(calls_before);
    EXPECT_NE(merge_calls.find(folder.string()), std::string::npos) << merge_calls;
    EXPECT_EQ(merge_calls.find(".audio."), std::string::npos) << merge_calls;
    EXPECT_EQ(history_folders().size(), 3u);
    (void)other;
}

// A kill 10 s into a recording (before its first checkpoint), then a kill in the stop while
// its last checkpoint is whole but not yet renamed: each next start brings the recording into
// the history with every line its folder holds, the audio that decodes and its own start
// time, announced once.
TEST_F(RecoveryKill, AKillBeforeTheFirstCheckpointOrInTheStopKeepsTheLinesAndTheAudioThatDecodes) {
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure(server));
    const auto early = start_recording("Early_kill");
    ASSERT_FALSE(early.empty());
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(speak_until_saved(early, "The first line of a meeting that ends too soon.", 1))
        << "no line reached " << early;
    std::this_thread::sleep_until(began + 10s);
    ASSERT_TRUE(checkpoint_files(early).empty()) << "a checkpoint came before the kill";
    ASSERT_NO_FATAL_FAILURE(kill_program());
    const auto early_lines = saved_lines(early);
    const auto early_started = read_json(early / "metadata.json").value("created_at", "");

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(notice_shown(1)) << app_.eval("return document.body.textContent;").dump();
    EXPECT_EQ(notices_on_page(), 1);
    auto row = history_row(early);
    ASSERT_TRUE(row.is_object()) << "not in the history: " << early;
    EXPECT_EQ(row_lines(row), early_lines);
    EXPECT_EQ(row.value("created_at", ""), early_started) << "the recording's own start, not the restart's";
    EXPECT_EQ(read_json(early / "metadata.json").value("status", ""), "completed");

    // Second: killed in the stop, its last checkpoint whole as a ".part".
    const auto stopped = [&] {
        fs::path found;
        wait_for([&] {
            for (const auto& e : fs::directory_iterator(recordings_))
                if (e.is_directory() && e.path() != early) found = e.path();
            return !found.empty();
        }, 1s);
        return found;
    };
    app_.invoke("start_recording", {{"meetingName", "Stop_kill"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
    ASSERT_TRUE(app_.wait_until(
        "document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')", PAGE_LIMIT));
    fs::path second;
    ASSERT_TRUE(wait_for([&] { return !(second = stopped()).empty(); }, 30s));
    ASSERT_TRUE(speak_until_saved(second, "A line spoken just before the stop.", 1));
    write_text(app_.root() / "hold-encode", "");
    app_.eval("document.querySelector('[data-testid=main-button]').click(); return null;");
    ASSERT_TRUE(wait_for([&] { return fs::exists(app_.root() / "encode-held"); }, PAGE_LIMIT))
        << "the stop's checkpoint was never encoded";
    ASSERT_NO_FATAL_FAILURE(kill_program());
    fs::remove(app_.root() / "hold-encode");
    ASSERT_TRUE(checkpoint_files(second).empty());
    ASSERT_EQ(read_json(second / "metadata.json").value("status", ""), "recording");
    const auto second_lines = saved_lines(second);

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(notice_shown(1)) << app_.eval("return document.body.textContent;").dump();
    EXPECT_EQ(notices_on_page(), 1) << "the first recording is not announced again";
    row = history_row(second);
    ASSERT_TRUE(row.is_object()) << "not in the history: " << second;
    EXPECT_EQ(row_lines(row), second_lines);
    EXPECT_GT(media_seconds(second / "audio.mp4"), 1.0) << "the whole checkpoint is the recording's audio";
    EXPECT_FALSE(fs::exists(second / ".checkpoints"));
    EXPECT_EQ(history_folders(), (std::vector<std::string>{early.string(), second.string()}));
}

// Where the program puts what its meeting folder does not take: its state folder.
fs::path unsaved_root(const fs::path& root) {
    return program_state_home(root) / "com.quorumlane.app" / "unsaved-recordings";
}

// The data folder (database and recordings) on a small real disk that fills during a
// recording and stays full through its stop. Checkpoints every 2 s and a 4 s memory bound
// stand in for 30 s and 120 s, so a few seconds of full disk pass several of each. Every
// line and all the audio survive in the state folder, and the next start with room again
// brings the recording into the history, announced once.
TEST_F(RecoveryKill, ARecordingThroughAFullDiskKeepsEveryLineAndItsAudio) {
    std::string why;
    auto disk = SmallDisk::mount(app_.root() / "data", 96u << 20, &why);
    if (!disk) GTEST_SKIP() << why;
    // Only the programs this test starts see the short intervals.
    struct ShortIntervals {
        ShortIntervals() {
            ::setenv("QL_TEST_CHECKPOINT_SECONDS", "2", 1);
            ::setenv("QL_TEST_HELD_AUDIO_SECONDS", "4", 1);
        }
        ~ShortIntervals() {
            ::unsetenv("QL_TEST_CHECKPOINT_SECONDS");
            ::unsetenv("QL_TEST_HELD_AUDIO_SECONDS");
        }
    } intervals;
    recordings_ = disk->folder() / "recordings";
    fs::create_directories(recordings_);
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure(server));
    const auto folder = start_recording("Full_disk");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(speak_until_saved(folder, "Good morning everyone, the disk is still fine.", 1));
    const auto kept = unsaved_root(app_.root()) / folder.filename();

    disk->fill_leaving(0);
    for (const char* phrase : {"Now the disk is full but we keep talking.", "Every word must still be kept."}) {
        EXPECT_EQ(pulse_->play(pulse_->make_speech(phrase), "micfeed").wait(), 0);
        std::this_thread::sleep_for(1500ms);  // a pause ends the utterance
    }
    const auto page_count = [&] { return app_.eval(std::string("return ") + FINAL_LINES + ".length;").get<std::size_t>(); };
    ASSERT_TRUE(wait_for([&] { return page_count() >= 2; }, CHECKPOINT_LIMIT)) << "no line while the disk was full";
    ASSERT_TRUE(wait_for([&] { return saved_lines(kept).size() >= page_count(); }, CHECKPOINT_LIMIT))
        << "the lines did not follow the audio to " << kept;
    ASSERT_TRUE(wait_for([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kept, ec))
            if (e.path().extension() == ".mp4") return true;
        return false;
    }, CHECKPOINT_LIMIT)) << "audio past the memory bound did not go to " << kept;
    const auto page_lines = app_.eval(std::string("return ") + FINAL_LINES + ";");

    app_.eval("document.querySelector('[data-testid=main-button]').click(); return null;");
    ASSERT_TRUE(wait_for([&] { return fs::exists(kept / "audio.mp4"); }, CHECKPOINT_LIMIT))
        << "the stop did not join the audio in " << kept;
    EXPECT_TRUE(app_.wait_until(
        "!document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')", PAGE_LIMIT));
    const auto lines = saved_lines(kept);
    EXPECT_EQ(lines.size(), page_lines.size()) << page_lines.dump();
    const double audio = media_seconds(kept / "audio.mp4");
    EXPECT_GT(audio, 5.0);
    ASSERT_NO_FATAL_FAILURE(kill_program());
    EXPECT_EQ(read_json(folder / "metadata.json").value("status", ""), "recording");

    disk->empty_filler();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(notice_shown(1)) << app_.eval("return document.body.textContent;").dump();
    EXPECT_EQ(notices_on_page(), 1);
    const auto row = history_row(folder);
    ASSERT_TRUE(row.is_object()) << "not in the history: " << folder;
    EXPECT_EQ(row_lines(row), lines);
    EXPECT_NEAR(media_seconds(folder / "audio.mp4"), audio, 0.1);
    EXPECT_FALSE(fs::exists(kept)) << "moved back, nothing left behind";
    ASSERT_NO_FATAL_FAILURE(kill_program());
}

// The meeting folder made read-only while it records (a read-only mount: root writes through
// a mode of 555): the page names the permission, not a full disk.
TEST_F(RecoveryKill, AReadOnlyMeetingFolderIsNamedAsAPermissionOnThePage) {
    std::string why;
    auto disk = SmallDisk::mount(app_.root() / "readonly", 32u << 20, &why);
    if (!disk) GTEST_SKIP() << why;
    ::setenv("QL_TEST_CHECKPOINT_SECONDS", "2", 1);
    recordings_ = disk->folder();
    RecognitionServer server(batch_recognition_service(BATCH_MODEL, CREDENTIAL));
    ASSERT_NO_FATAL_FAILURE(start());
    ::unsetenv("QL_TEST_CHECKPOINT_SECONDS");
    ASSERT_NO_FATAL_FAILURE(configure(server));
    const auto folder = start_recording("Read_only");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(disk->set_read_only(true));
    EXPECT_TRUE(app_.wait_until("document.body.textContent.includes(" +
                                    js_string("cannot be written to " + folder.string() + ": permission denied") + ")",
                                CHECKPOINT_LIMIT))
        << app_.eval("return document.body.textContent;").dump();
    EXPECT_FALSE(app_.eval("return document.body.textContent.includes('disk is full');").get<bool>());
    ASSERT_TRUE(disk->set_read_only(false));
    ASSERT_NO_FATAL_FAILURE(kill_program());
}

}  // namespace
}  // namespace ql::test
