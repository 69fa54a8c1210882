// The program killed (SIGKILL) in the middle of its work and started again, as a crash and a
// new start would be. The program's ffmpeg is a logging wrapper around the real one, placed
// beside the program (where it looks first): each call's arguments are kept, and a join into
// ".audio.joining.mp4" can be held while the marker file "hold-join" exists.
//
// A start that must NOT announce a folder also gets a "sentinel": a fresh interrupted recording
// that recovers. Its announcement is sent once the whole recovery pass is over, so the page's
// notice reading 1 (the sentinel alone) proves the watched folder was passed over, without
// waiting an arbitrary time for an event that should not come.

#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

constexpr const char* CREDENTIAL = "kill-test-service-credential-7a2e";
constexpr const char* BATCH_MODEL = "loop-asr-batch";
constexpr auto PAGE_LIMIT = 90s;
// A checkpoint is written after 30 s of audio; generous for a sanitized run under load.
constexpr auto CHECKPOINT_LIMIT = 180s;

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

}  // namespace
}  // namespace ql::test
