/*
 * Exercises recovery of a meeting's audio from the mp4 pieces in its .checkpoints folder: finding
 * them, listing them in order for ffmpeg's concat, and putting the joined audio.mp4 in place. Most
 * tests call the recovery functions directly with a fake or scripted ffmpeg, and one encodes and
 * joins real pieces. The last parts send the same operations through the dispatcher, where folder
 * checks apply, and pin the JSON form of the result. Each test works in its own temporary
 * directory.
 */
#include "persistence/checkpoint_recovery.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "common/json.h"
#include "dispatch/call_helper.h"
#include "fake_ffmpeg.h"
#include "persistence/checkpoint_recovery_result.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "persistence/incremental_audio_saver.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A meeting folder with ".checkpoints" holding the named files (each a few bytes).
fs::path meeting_with(const ql::test::TempDir& dir, const std::string& name, std::vector<std::string> files) {
    const auto folder = dir / name;
    // Creates every missing level, so a name such as "recordings/m" works too.
    fs::create_directories(folder / ".checkpoints");
    for (const auto& f : files) std::ofstream(folder / ".checkpoints" / f) << "x";
    return folder;
}

// The ordered JSON type keeps insertion order, so comparing the dumped text also pins the order of
// the fields.
std::string dump(const persistence::CheckpointRecoveryResult& r) {
    nlohmann::ordered_json j;
    to_json(j, r);
    return j.dump();
}

TEST(CheckpointRecovery, NothingToJoin) {
    ql::test::TempDir dir("ql-ckpt-none");
    ql::test::FakeFfmpeg ffmpeg(dir / "bin");
    fs::create_directories(dir / "bare");
    // None of these names counts as a checkpoint: the match needs the extension .mp4 in lower
    // case.
    const auto only_list = meeting_with(dir, "only_list", {"concat_list.txt", "a.MP4", "b.mp3", "c"});

    auto none = recover_audio_from_folder((dir / "bare").string(), 16000, ffmpeg.locator());
    ASSERT_TRUE(none);
    EXPECT_EQ(dump(*none), R"({"status":"none","chunk_count":0,"estimated_duration_seconds":0.0,)"
                           R"("audio_file_path":null,"message":"No audio checkpoints found"})");
    auto empty = recover_audio_from_folder(only_list.string(), 16000, ffmpeg.locator());
    ASSERT_TRUE(empty);
    // The status is the same as for a folder without .checkpoints; only the message tells the two
    // cases apart.
    EXPECT_EQ(empty->status, "none");
    EXPECT_EQ(empty->message, "No audio checkpoint files found");
    EXPECT_EQ(ffmpeg.calls(), 0u);

    // The fallback is the opposite of the expected answer, so an error result fails the check
    // instead of passing as false.
    EXPECT_EQ(has_audio_checkpoints((dir / "bare").string()).value_or(true), false);
    EXPECT_EQ(has_audio_checkpoints(only_list.string()).value_or(true), false);
    std::ofstream(only_list / ".checkpoints" / "b.mp4") << "x";
    EXPECT_EQ(has_audio_checkpoints(only_list.string()).value_or(false), true);
}

TEST(CheckpointRecovery, JoinOutcomes) {
    ql::test::TempDir dir("ql-ckpt-join");
    ql::test::FakeFfmpeg ffmpeg(dir / "bin");
    const std::vector<std::string> three = {"audio_chunk_000.mp4", "audio_chunk_001.mp4", "audio_chunk_002.mp4"};

    {
        SCOPED_TRACE("success: only the lower-case mp4 files count, list gone, checkpoints kept");
        const auto folder = meeting_with(dir, "ok", {"a.MP4", "b.mp4", "c"});
        // An earlier recording is already in place, so the join has to replace a file and not just
        // create one.
        std::ofstream(folder / "audio.mp4") << "old";
        auto r = recover_audio_from_folder(folder.string(), 16000, ffmpeg.locator());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, "success");
        EXPECT_EQ(r->chunk_count, 1u);
        EXPECT_EQ(r->audio_file_path, output_argument(folder / "audio.mp4"));
        EXPECT_EQ(slurp(folder / "audio.mp4"), "");  // replaced by the join
        EXPECT_FALSE(fs::exists(folder / ".checkpoints/concat_list.txt"));
        EXPECT_TRUE(fs::exists(folder / ".checkpoints/b.mp4"));
        EXPECT_FALSE(fs::exists(folder / RECOVERY_TEMP_AUDIO));
    }
    {
        SCOPED_TRACE("three checkpoints, either sample rate");
        const auto folder = meeting_with(dir, "three", three);
        auto a = recover_audio_from_folder(folder.string(), 16000, ffmpeg.locator());
        auto b = recover_audio_from_folder(folder.string(), 48000, ffmpeg.locator());
        ASSERT_TRUE(a && b);
        EXPECT_EQ(dump(*a), dump(*b));
        // Three pieces count as 30 s each. The files hold only the byte "x", so the estimate
        // cannot come from their contents, and the dumps above show that the sample rate does not
        // change it.
        EXPECT_EQ(a->estimated_duration_seconds, 90.0);
        EXPECT_EQ(a->message, "Successfully recovered 3 audio chunks");
    }
    {
        SCOPED_TRACE("ffmpeg fails: the list stays, a good audio.mp4 is left whole");
        const auto folder = meeting_with(dir, "fails", three);
        std::ofstream(folder / "audio.mp4") << "good";
        ffmpeg.set_failing(true);
        auto r = recover_audio_from_folder(folder.string(), 16000, ffmpeg.locator());
        ffmpeg.set_failing(false);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, "failed");
        // The message carries ffmpeg's error output unchanged, including its final newline.
        EXPECT_EQ(r->message, "FFmpeg failed: boom\n");
        EXPECT_EQ(r->audio_file_path, std::nullopt);
        EXPECT_TRUE(fs::exists(folder / ".checkpoints/concat_list.txt"));
        EXPECT_EQ(slurp(folder / "audio.mp4"), "good");
    }
    {
        SCOPED_TRACE("no ffmpeg");
        const auto folder = meeting_with(dir, "no_ffmpeg", three);
        auto r = recover_audio_from_folder(folder.string(), 16000, [] { return std::optional<fs::path>(); });
        // Finding no ffmpeg is an error result, whereas a program that is found but fails or
        // cannot start gives a value with status "failed". Callers have to check both.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "FFmpeg not found. Please install FFmpeg to recover audio.");
    }
    {
        SCOPED_TRACE("ffmpeg cannot start");
        const auto folder = meeting_with(dir, "no_start", three);
        auto r = recover_audio_from_folder(folder.string(), 16000,
                                           [&] { return std::optional<fs::path>(dir / "missing/ffmpeg"); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, "failed");
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix; the rest of the message is left open.
        EXPECT_EQ(r->message.rfind("Failed to run FFmpeg: ", 0), 0u) << r->message;
    }
}

TEST(CheckpointRecovery, ConcatListOrderAndQuoting) {
    ql::test::TempDir dir("ql-ckpt-order");
    ql::test::FakeFfmpeg ffmpeg(dir / "bin");
    // The apostrophe in the folder name forces quoting in the list, and the .part file must be
    // left out, which is why five files give a count of four.
    const auto folder = meeting_with(dir, "it's", {"audio_chunk_1000.mp4", "audio_chunk_101.mp4", "audio_chunk_100.mp4",
                                                    "audio_chunk_999.mp4", "audio_chunk_002.mp4.part"});
    // A failed join leaves the concat list on disk, which is the only way to read it here after
    // the call.
    ffmpeg.set_failing(true);
    auto r = recover_audio_from_folder(folder.string(), 16000, ffmpeg.locator());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chunk_count, 4u);
    // The list holds canonical paths, so the expected text must start from one as well, or a
    // symlink in the temporary path would make them differ.
    const auto base = fs::canonical(folder / ".checkpoints").string();
    std::string quoted = base;
    // Each quote becomes a four-character sequence that closes the string, adds an escaped quote
    // and reopens it: it's turns into it'\''s. The search resumes 4 characters on, past the
    // inserted quotes; otherwise it would find them again and never end.
    for (auto at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 4)) quoted.replace(at, 1, "'\\''");
    std::string expected;
    // The order is by number. Plain text order would put 1000 between 100 and 101 and join the
    // audio out of sequence.
    for (const char* n : {"100", "101", "999", "1000"})
        expected += "file '" + quoted + "/audio_chunk_" + n + ".mp4'\n";
    EXPECT_EQ(slurp(folder / ".checkpoints/concat_list.txt"), expected);
}

TEST(CheckpointRecovery, RealJoinOfEncodedCheckpoints) {
    ql::test::TempDir dir("ql-ckpt-real");
    const auto folder = dir / "meeting";
    fs::create_directories(folder / ".checkpoints");
    // One second of mono samples at 48 kHz, encoded three times as separate pieces.
    const std::vector<float> second(48000, 0.1f);
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(encode_audio(second, 48000, 1, folder / ".checkpoints" / checkpoint_file_name(i),
                                 {.ffmpeg = ql::test::real_ffmpeg()}));
    auto r = recover_audio_from_folder(folder.string(), 48000, ql::test::real_ffmpeg());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, "success") << r->message;
    EXPECT_GT(fs::file_size(folder / "audio.mp4"), 1000u);
    // Exactly three entries means that the pieces were kept and the concat list was removed after
    // the successful join.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / ".checkpoints"), fs::directory_iterator()), 3);
}

TEST(CheckpointRecovery, JoinsOfOneFolderDoNotOverlap) {
    ql::test::TempDir dir("ql-ckpt-overlap");
    // An ffmpeg that notes when it runs and fails when another run of it is still going.
    const auto program = dir / "slow_ffmpeg";
    // mkdir either creates the directory or fails in one step, so it serves as a lock: a run that
    // starts during another's 0.3 s sleep finds "busy" and exits with 1. Otherwise the script
    // creates an empty output at its last argument and releases the lock.
    std::ofstream(program) << "#!/bin/sh\n"
                              "for last; do :; done\n"
                              "d=$(dirname \"$0\")\n"
                              "if ! mkdir \"$d/busy\" 2>/dev/null; then echo overlap >&2; exit 1; fi\n"
                              "sleep 0.3; : > \"$last\"; rmdir \"$d/busy\"\n";
    fs::permissions(program, fs::perms(0755));
    const auto folder = meeting_with(dir, "m", {"audio_chunk_000.mp4"});
    auto locator = [&] { return std::optional<fs::path>(program); };
    std::optional<Result<persistence::CheckpointRecoveryResult>> first, second;
    std::thread a([&] { first = recover_audio_from_folder(folder.string(), 16000, locator); });
    // The trailing slash spells the same folder differently, so the two calls must be recognised
    // as one folder even though their strings differ.
    std::thread b([&] { second = recover_audio_from_folder((dir / "m/").string(), 16000, locator); });
    a.join();
    b.join();
    // Each thread fills its own optional, and both are read only after the joins, so no further
    // locking is needed.
    ASSERT_TRUE(*first && *second);
    EXPECT_EQ((*first)->status, "success") << (*first)->message;
    EXPECT_EQ((*second)->status, "success") << (*second)->message;
}

TEST(CheckpointRecovery, CommandsThroughTheDispatcher) {
    ql::test::TempDir dir("ql-ckpt-cmd");
    // The default recordings folder is HOME's "recordings".
    ql::test::ScopedEnv home("HOME", dir.path().string());
    const auto folder = meeting_with(dir, "recordings/m", {"audio_chunk_000.mp4"});
    const auto outside = meeting_with(dir, "elsewhere", {"audio_chunk_000.mp4"});
    std::ofstream(outside / "audio.mp4") << "user's own";
    // The handle and the registry are declared before the dispatcher that receives them, so they
    // are destroyed after it.
    dispatch::AppHandle app;
    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher dispatcher(registry, app);

    auto bad_rate = ql::test::call(dispatcher, "recover_audio_from_checkpoints",
                                   {{"meetingFolder", folder.string()}, {"sampleRate", -1}});
    EXPECT_TRUE(bad_rate.error.has_value());
    // A refused rate must stop the command before it starts a join, which would have written this
    // list.
    EXPECT_FALSE(fs::exists(folder / ".checkpoints/concat_list.txt"));

    // Folders that are not a meeting folder of the recordings folder are refused, and nothing in
    // them is touched: outside it, the recordings folder itself, a link to a meeting, a missing one.
    fs::create_directory_symlink(folder, dir / "recordings" / "link");
    // The last entry, the .checkpoints folder inside a meeting, lies one level too deep and is
    // refused as well.
    for (const fs::path& other : {outside, dir / "recordings", dir / "recordings" / "link", dir / "recordings" / "gone",
                                  folder / ".checkpoints"}) {
        SCOPED_TRACE(other.string());
        auto recovered = ql::test::call(dispatcher, "recover_audio_from_checkpoints",
                                        {{"meetingFolder", other.string()}, {"sampleRate", 16000u}});
        // The message repeats the path as it was passed in; for the link it names the link, not
        // its target.
        EXPECT_EQ(recovered.error, "not a meeting folder of the recordings folder: '" + other.string() + "'");
        auto cleaned = ql::test::call(dispatcher, "cleanup_checkpoints", {{"meetingFolder", other.string()}});
        EXPECT_TRUE(cleaned.error.has_value());
    }
    EXPECT_TRUE(fs::exists(outside / ".checkpoints/audio_chunk_000.mp4"));
    EXPECT_EQ(ql::test::read_file(outside / "audio.mp4"), "user's own");
    // The link in the loop points at this meeting, so a cleanup that followed it would have
    // deleted this file.
    EXPECT_TRUE(fs::exists(folder / ".checkpoints/audio_chunk_000.mp4"));

    auto has = ql::test::call(dispatcher, "has_audio_checkpoints", {{"meetingFolder", folder.string()}});
    // A reply's ok field holds JSON text, hence the string "true" and not a bool.
    EXPECT_EQ(has.ok, "true");
    // A trailing slash does not stop the folder from being accepted as a meeting folder.
    auto cleaned = ql::test::call(dispatcher, "cleanup_checkpoints", {{"meetingFolder", folder.string() + "/"}});
    EXPECT_EQ(cleaned.ok, "null");
    EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
    // Cleaning up twice is allowed: with .checkpoints already gone the command still succeeds.
    auto again = ql::test::call(dispatcher, "cleanup_checkpoints", {{"meetingFolder", folder.string()}});
    EXPECT_EQ(again.ok, "null");
    EXPECT_EQ(ql::test::call(dispatcher, "has_audio_checkpoints", {{"meetingFolder", folder.string()}}).ok, "false");
    auto none = ql::test::call(dispatcher, "recover_audio_from_checkpoints",
                               {{"meetingFolder", folder.string()}, {"sampleRate", 16000u}});
    // Having nothing to recover is a normal reply with a message, not a command error.
    ASSERT_TRUE(none.ok) << none.error.value_or("");
    EXPECT_EQ(nlohmann::json::parse(*none.ok)["message"], "No audio checkpoints found");
}

TEST(CheckpointRecoveryResult, JsonForm) {
    CheckpointRecoveryResult r{"recovered", 3, 12.5, std::nullopt, "ok"};
    EXPECT_EQ(ql::json::dump(nlohmann::ordered_json(r)),
              R"({"status":"recovered","chunk_count":3,"estimated_duration_seconds":12.5,"audio_file_path":null,"message":"ok"})");
    // JSON has no infinity, so the dump writes null for it, and a reader must accept null in this
    // numeric field.
    r.estimated_duration_seconds = std::numeric_limits<double>::infinity();
    r.audio_file_path = "/x/audio.mp4";
    EXPECT_EQ(ql::json::dump(nlohmann::ordered_json(r)),
              R"({"status":"recovered","chunk_count":3,"estimated_duration_seconds":null,"audio_file_path":"/x/audio.mp4","message":"ok"})");
}

}  // namespace
}  // namespace ql::persistence
