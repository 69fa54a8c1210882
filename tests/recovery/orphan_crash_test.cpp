// A recording process killed with SIGKILL in the middle of a recording on the private
// PulseAudio daemon, and the next start that takes its folder back. The recording runs in a
// child: this test binary started again with only the child test selected.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "database/manager.h"
#include "database/repositories/recording.h"
#include "database/repositories/transcript_segment.h"
#include "dispatch/call_helper.h"
#include "fake_sherpa_control.h"
#include "support/key_file_vault.h"
#include "recording/recording_manager.h"
#include "recovery/orphan_recordings.h"
#include "runtime/store_registry.h"
#include "support/child_process.h"
#include "support/pulse_fixture.h"
#include "support/temp_home.h"
#include "model_download/models_directory.h"

extern char** environ;

namespace ql::recovery {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* CHILD_DIR_ENV = "QL_CRASH_CHILD_DIR";
constexpr auto RECORD_FOR = 75s;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

database::DatabaseEnv database_env(const fs::path& dir) {
    auto env = database::default_database_env();
    env.resolve_app_data_dir = [dir]() -> Result<fs::path> { return dir / "data"; };
    return env;
}

// The recording side: starts a recording with speech transcribed by the fake engine, notes
// its folder and every final line with the time it was emitted, then waits to be killed.
TEST(OrphanCrashChild, RecordsUntilKilled) {
    const char* dir_env = std::getenv(CHILD_DIR_ENV);
    if (!dir_env) GTEST_SKIP() << "runs only as the child of the crash test";
    const fs::path dir(dir_env);

    fake_sherpa::use_fake_runtime();
    fake_sherpa::reset();
    fake_sherpa::configure({{"offline_default", R"({"text":"the meeting has started"})"}});
    test::KeyFileVault vault(dir / "key");
    ASSERT_TRUE(vault.installed());
    auto db = database::DatabaseManager::open(database_env(dir));
    ASSERT_TRUE(db.has_value()) << db.error().message;
    runtime::EventBus bus;
    dispatch::AppHandle app(bus);
    app.state().manage(std::make_shared<database::AppState>(database::AppState{std::move(*db)}));
    app.state().manage(std::make_shared<runtime::StoreRegistry>(dir / "data"));
    const auto models = dir / "models";
    fs::create_directories(models / "sense-voice");
    for (const char* name : {"model.onnx", "tokens.txt"}) std::ofstream(models / "sense-voice" / name) << "placeholder";
    ASSERT_TRUE(model_download::set_models_directory_custom(models.string()).has_value());

    std::ofstream finals(dir / "finals.txt", std::ios::app);
    std::mutex finals_lock;
    bus.listen("transcript-update", [&](const std::string& payload) {
        const auto update = json::parse(payload);
        if (update["is_partial"].get<bool>()) return;
        std::lock_guard lock(finals_lock);
        finals << now_ms() << '\t' << update["sequence_id"].get<std::uint64_t>() << std::endl;
    });

    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher dispatcher(registry, app);
    auto out = test::call(dispatcher, "start_recording",
                          json{{"micDeviceName", nullptr}, {"systemDeviceName", nullptr}, {"meetingName", "Crash"}},
                          nullptr, 60s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    fs::path folder;
    {
        std::lock_guard lock(recording::RECORDING_MANAGER.lock);
        ASSERT_TRUE(recording::RECORDING_MANAGER.manager);
        recording::RECORDING_MANAGER.manager->state()->mic_muted = false;
        folder = recording::RECORDING_MANAGER.manager->meeting_folder().value_or("");
    }
    std::ofstream(dir / "folder.tmp") << folder.string();
    fs::rename(dir / "folder.tmp", dir / "folder.txt");
    std::this_thread::sleep_for(10min);  // the parent kills this process long before
    ADD_FAILURE() << "the crash test never killed its recording child";
}

class OrphanCrash : public test::PulseTest {};

TEST_F(OrphanCrash, AKilledRecordingComesBackAtTheNextStart) {
    test::TempDir dir("ql-crash");
    const auto speech = pulse_->make_speech("Good morning everyone, the weekly meeting starts now.");
    ASSERT_FALSE(speech.empty());

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=OrphanCrashChild.RecordsUntilKilled";
    test::ScopedEnv child_dir(CHILD_DIR_ENV, dir.path().string());
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};

    const auto folder_file = dir / "folder.txt";
    for (int i = 0; i < 600 && !fs::exists(folder_file); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(folder_file)) << "the recording did not start";
    std::string folder_text;
    std::getline(std::ifstream(folder_file), folder_text);
    const fs::path folder(folder_text);
    const auto started = std::chrono::steady_clock::now();

    while (std::chrono::steady_clock::now() - started < RECORD_FOR) {
        auto player = pulse_->play(speech, "micfeed");
        player.wait();
        std::this_thread::sleep_for(1s);
    }
    const std::int64_t killed_at = now_ms();
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    waitpid(child, nullptr, 0);
    reaper.pid = -1;

    // Final lines emitted at least 2 s before the kill must have reached transcripts.json.
    std::set<std::string> expected_ids;
    std::ifstream finals(dir / "finals.txt");
    for (std::string line; std::getline(finals, line);) {
        const auto tab = line.find('\t');
        if (std::stoll(line.substr(0, tab)) <= killed_at - 2000) expected_ids.insert("seg_" + line.substr(tab + 1));
    }
    ASSERT_FALSE(expected_ids.empty()) << "no final line before the kill";

    // The next start.
    auto db = database::DatabaseManager::open(database_env(dir.path()));
    ASSERT_TRUE(db.has_value()) << db.error().message;
    auto state = std::make_shared<database::AppState>(database::AppState{std::move(*db)});
    runtime::EventBus bus;
    dispatch::AppHandle app(bus);
    app.state().manage(state);
    std::size_t joinable = 0;
    for (const auto& e : fs::directory_iterator(folder / ".checkpoints")) joinable += e.path().extension() == ".mp4";
    // No unsaved-recordings folders: those are shared with the tests running beside this one,
    // whose stops may be writing there.
    const auto recovered = recover_orphan_recordings(
        app, {.recordings_folder = folder.parent_path(), .unsaved_roots = std::vector<fs::path>{}});
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].folder_path, folder.string());
    EXPECT_TRUE(recovered[0].audio_joined);
    EXPECT_EQ(recovered[0].title, "Crash");

    // A ".part" the kill caught after its encode ended but before its rename is whole and
    // counts; one cut short never does.
    EXPECT_GE(recovered[0].chunk_count, joinable);
    EXPECT_LE(recovered[0].chunk_count, joinable + 1) << "a partly written checkpoint was counted";
    EXPECT_FALSE(fs::exists(folder / ".checkpoints")) << "the joined audio holds them";
    const auto probe = test::run_child({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                        (folder / "audio.mp4").string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    // Two checkpoints: each ends up to five AAC frames (0.11 s) short of its 30 s, where the
    // next one's audio begins.
    EXPECT_GE(std::stod(probe.out), 60.0 - 2 * 5 * 1024 / 48000.0);

    auto rows = database::RecordingRepository::list_all(state->db.pool());
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    auto segments = database::TranscriptSegmentRepository::list_for_recording(state->db.pool(), (*rows)[0].id);
    ASSERT_TRUE(segments.has_value());
    std::set<std::string> stored;
    for (const auto& s : *segments) stored.insert(s.id.substr(s.id.find("::") + 2));
    for (const auto& id : expected_ids) EXPECT_TRUE(stored.contains(id)) << id << " is missing from the history";
    state->db.cleanup();
}

}  // namespace
}  // namespace ql::recovery
