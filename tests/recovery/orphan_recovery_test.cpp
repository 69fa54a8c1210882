/*
 * Builds meeting folders by hand, runs recover_orphan_recordings over them, and compares the files
 * left on disk, the database rows and the event sent on the bus. The fixture supplies the
 * database, the bus and a fake ffmpeg, while tests that measure audio create it with the real
 * ffmpeg. Calling recovery again on the same folders plays the part of a later program start, so
 * the order of calls matters inside a test. Captured events are cleared before such a call so that
 * only new ones count.
 */
#include "recovery/orphan_recordings.h"

#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "database/date_time_utc.h"
#include "database/db_fixture.h"
#include "database/repositories/recording.h"
#include "database/repositories/transcript_segment.h"
#include "persistence/fake_ffmpeg.h"
#include "support/event_capture.h"
#include "support/temp_home.h"

namespace ql::recovery {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the file in binary mode so that comparisons see its exact bytes. A file that cannot be
// opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The last line ends at 4.0 s, which a later test expects as the duration, 4000 ms, of a recording
// without audio. Changing these times or the number of lines changes what several tests expect.
const char* SEGMENTS = R"({"last_updated":"2026-01-01T00:00:00+00:00","segments":[
  {"id":"seg_0","text":"你好","audio_start_time":0.5,"audio_end_time":2.0,"duration":1.5,
   "display_time":"00:00","confidence":0.9,"sequence_id":0},
  {"id":"seg_1","text":"second","audio_start_time":3.0,"audio_end_time":4.0,"duration":1.0,
   "display_time":"00:03","confidence":0.8,"sequence_id":1,"translation":"第二"}],"total_segments":2})";

// Member order matters: app is built on bus, and ffmpeg places its script inside tools, so bus and
// tools must be declared before them. The database is opened in SetUp because that step can fail
// and is asserted.
struct OrphanRecovery : ::testing::Test {
    ql::test::DbFixture fx;
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::shared_ptr<ql::test::EventCapture> events = std::make_shared<ql::test::EventCapture>();
    std::shared_ptr<database::AppState> state;
    ql::test::TempDir tools{"ql-orphan-tools"};
    ql::test::TempDir recordings{"ql-orphans"};
    ql::test::FakeFfmpeg ffmpeg{tools / "ffmpeg"};

    void SetUp() override {
        bus.add_sink("main", events);
        auto m = database::DatabaseManager::open(fx.env);
        ASSERT_TRUE(m.has_value()) << m.error().message;
        state = std::make_shared<database::AppState>(database::AppState{std::move(*m)});
        ASSERT_TRUE(app.state().manage(state));
    }
    void TearDown() override { state->db.cleanup(); }

    // Returns a fresh value, so a test can replace one field without touching the others.
    // unsaved_roots is set to an empty list, which keeps recovery from looking in fallback folders
    // shared with tests running at the same time.
    OrphanRecoveryOptions options() const {
        return {.recordings_folder = recordings.path(), .ffmpeg = ffmpeg.locator(),
                .app_state_wait = std::chrono::milliseconds(100), .unsaved_roots = std::vector<fs::path>{}};
    }
    // A meeting folder with metadata, n checkpoints and, when given, transcripts and audio.
    fs::path folder(const std::string& name, json metadata, int checkpoints, const char* transcripts = nullptr,
                    bool audio = false) {
        // The .checkpoints folder is created even for zero checkpoints, so a test that needs it
        // absent has to remove it. The fixed "00" prefix gives three-digit chunk names only while
        // the count stays at ten or below.
        const auto d = recordings / name;
        fs::create_directories(d / ".checkpoints");
        std::ofstream(d / "metadata.json") << metadata.dump(2);
        for (int i = 0; i < checkpoints; ++i)
            std::ofstream(d / ".checkpoints" / ("audio_chunk_00" + std::to_string(i) + ".mp4")) << "x";
        if (transcripts) std::ofstream(d / "transcripts.json") << transcripts;
        if (audio) std::ofstream(d / "audio.mp4") << "joined";
        return d;
    }
    // The helper returns a value, so it cannot use ASSERT. A failed query is recorded by EXPECT
    // and then reads as an empty list.
    std::vector<database::Recording> rows() const {
        auto all = database::RecordingRepository::list_all(state->db.pool());
        EXPECT_TRUE(all.has_value());
        return all.value_or(std::vector<database::Recording>{});
    }
    // Looks the row up by the folder's path string. An empty result means there is no row, or that
    // the query failed, in which case EXPECT has already failed the test.
    std::optional<database::Recording> row_of(const fs::path& d) const {
        auto r = database::RecordingRepository::find_by_folder_path(state->db.pool(), d.string());
        EXPECT_TRUE(r.has_value());
        return r.value_or(std::nullopt);
    }
};

// The duration is passed as json so that a test can store null, a whole number or a fraction. The
// status "recording" is what marks the folder as left behind; a test that wants it passed over
// changes it to "completed".
json recording_meta(json duration, std::string name = "Weekly sync") {
    return {{"version", "1.0"}, {"meeting_name", name}, {"created_at", "2026-01-01T00:00:00+00:00"},
            {"completed_at", nullptr}, {"duration_seconds", duration}, {"status", "recording"},
            {"audio_file", "audio.mp4"}, {"sample_rate", 48000}};
}

// Each folder stands for one decision: A is joined from chunks, B is already completed, C holds
// neither audio nor lines, D already has its audio.mp4, and E has a join that fails. The same
// folders then go through two more starts, where only E still has work left.
TEST_F(OrphanRecovery, TakesBackWhatWasLeftRecording) {
    const auto a = folder("A", recording_meta(nullptr, "Alpha"), 4, SEGMENTS);
    auto completed = recording_meta(nullptr, "Beta");
    completed["status"] = "completed";
    const auto b = folder("B", completed, 2);
    const auto c = folder("C", recording_meta(nullptr, "Gamma"), 0);
    const auto d = folder("D", recording_meta(125.5, "Delta"), 1, nullptr, true);
    // The zero duration and the blank name both count as not given: the row gets the folder name
    // "E" as its title and 3 × 30 s = 90000 ms as its duration.
    const auto e = folder("E", recording_meta(0, "   "), 3, R"([{"id":"x"}])");
    // This chunk is plain text that does not decode, so it must not raise the count to four or the
    // duration to 120000 ms.
    std::ofstream(e / ".checkpoints" / "audio_chunk_003.mp4.part") << "half";
    const std::string b_before = slurp(b / "metadata.json"), c_before = slurp(c / "metadata.json");

    // E's join fails: an ffmpeg that fails on E's concat list only.
    const auto script = tools / "picky_ffmpeg";
    // The empty for loop leaves the final argument, the output path, in $last. The script expects
    // the concat list as the sixth argument and fails when that path lies under E; for other
    // folders it creates an empty output and succeeds. A join that passed its arguments in another
    // order would break this match.
    std::ofstream(script) << "#!/bin/sh\nfor last; do :; done\n"
                             "case \"$6\" in */E/*) echo 'no E' >&2; exit 1;; esac\n"
                             ": > \"$last\"\n";
    fs::permissions(script, fs::perms(0755));
    auto opts = options();
    opts.ffmpeg = [&] { return std::optional<fs::path>(script); };

    log::Capture capture;
    const auto recovered = recover_orphan_recordings(app, opts);

    // Processing order is the listing order of the recordings folder.
    std::vector<std::string> expected_order;
    // A directory listing has no guaranteed order, so the expected order is taken from the same
    // kind of listing instead of from the names.
    for (const auto& p : list_subfolders(fs::directory_iterator(recordings.path())))
        if (p != b && p != c) expected_order.push_back(p.string());
    ASSERT_EQ(recovered.size(), 3u);
    std::vector<std::string> order;
    for (const auto& r : recovered) order.push_back(r.folder_path);
    EXPECT_EQ(order, expected_order);

    // A: joined, 4 × 30 s written back as 120.0, keys in name order.
    EXPECT_EQ(row_of(a)->duration_ms, 120000);
    const auto a_meta = slurp(a / "metadata.json");
    const auto a_json = json::parse(a_meta);
    EXPECT_EQ(a_json["status"], "completed");
    // The check is on the raw text because a parsed 120 and 120.0 compare equal, and only the text
    // shows that the number was written as a fraction.
    EXPECT_NE(a_meta.find("\"duration_seconds\": 120.0"), std::string::npos) << a_meta;
    const std::string recovered_at = a_json["recovered_at"];
    EXPECT_EQ(recovered_at.substr(recovered_at.size() - 6), "+00:00");
    // Positions in the raw text are compared because parsing into nlohmann::json sorts the keys,
    // which would hide the order in the file.
    EXPECT_LT(a_meta.find("\"audio_file\""), a_meta.find("\"completed_at\""));
    EXPECT_LT(a_meta.find("\"status\""), a_meta.find("\"version\""));
    EXPECT_NE(a_meta.back(), '\n');
    EXPECT_TRUE(fs::exists(a / "audio.mp4"));
    EXPECT_FALSE(fs::exists(a / ".checkpoints")) << "the joined audio holds them";
    auto a_full = database::RecordingRepository::get_with_segments(state->db.pool(), row_of(a)->id);
    ASSERT_TRUE(a_full && *a_full);
    ASSERT_EQ((*a_full)->segments.size(), 2u);
    EXPECT_EQ((*a_full)->segments[0].text, "你好");

    // B and C untouched, no rows.
    EXPECT_EQ(slurp(b / "metadata.json"), b_before);
    EXPECT_EQ(slurp(c / "metadata.json"), c_before);
    EXPECT_FALSE(row_of(b).has_value());
    EXPECT_FALSE(row_of(c).has_value());

    // D: its audio.mp4 is taken as is; the stored duration stays.
    EXPECT_EQ(row_of(d)->duration_ms, 125500);
    // The untouched placeholder text proves that no join wrote over audio that was already there.
    EXPECT_EQ(slurp(d / "audio.mp4"), "joined");
    EXPECT_EQ(json::parse(slurp(d / "metadata.json"))["status"], "completed");
    EXPECT_FALSE(fs::exists(d / ".checkpoints"));

    // E: registered under its folder name, counted, still recording; a bare-array transcript
    // gives no segments and no log line.
    const auto e_row = row_of(e);
    ASSERT_TRUE(e_row.has_value());
    EXPECT_EQ(e_row->title, "E");
    EXPECT_EQ(e_row->duration_ms, 90000);
    EXPECT_EQ(json::parse(slurp(e / "metadata.json"))["status"], "recording");
    EXPECT_FALSE(capture.contains("transcripts.json"));
    EXPECT_TRUE(capture.contains("音频合并未成功（status=failed）：FFmpeg failed: no E"));
    EXPECT_FALSE(fs::exists(e / "audio.mp4"));
    EXPECT_EQ(count_checkpoint_files(e / ".checkpoints"), 3u) << "a join that failed keeps what it would join";

    // One event, keys in name order, entries in processing order.
    const auto sent = events->events_named(ORPHAN_RECOVERED_EVENT);
    ASSERT_EQ(sent.size(), 1u);
    // ordered_json keeps the order of insertion, and the comparison is between strings, so a
    // payload with the right values but other key order or spacing fails.
    nlohmann::ordered_json expected_payload = {{"count", 3}, {"recordings", nlohmann::ordered_json::array()}};
    for (const auto& r : recovered)
        expected_payload["recordings"].push_back({{"folder_path", r.folder_path}, {"title", r.title}});
    EXPECT_EQ(sent[0].payload, expected_payload.dump());
    EXPECT_EQ(rows().size(), 3u);

    // A second start retries E only; while its join still fails nothing new happens.
    events->clear();
    // E still has the status "recording", so it is tried again, but its row already exists. That
    // is why it is neither returned nor announced a second time.
    const auto again = recover_orphan_recordings(app, opts);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(events->count(ORPHAN_RECOVERED_EVENT), 0u);
    EXPECT_EQ(rows().size(), 3u);

    // Once the join works, E comes back for good, under the same row.
    const auto third = recover_orphan_recordings(app, options());
    ASSERT_EQ(third.size(), 1u);
    EXPECT_TRUE(third[0].audio_joined);
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(json::parse(slurp(e / "metadata.json"))["status"], "completed");
}

// Folders whose join keeps failing: ffmpeg runs on them for a bounded number of starts, and
// once the user deleted the entry a later start neither registers nor reports them again.
// Halves of joins killed mid-way are removed and never taken for the recording's audio.
TEST_F(OrphanRecovery, FailingJoinsAreBoundedAndDeletedEntriesStayDeleted) {
    ffmpeg.set_failing(true);
    const auto stuck = folder("stuck", recording_meta(nullptr, "Stuck"), 2);
    // Both names are hidden leftovers of a join. Their text is no audio, so they must be deleted
    // and not renamed to audio.mp4.
    for (const char* partial : {".audio.joining.mp4", ".audio.recovering.mp4"}) std::ofstream(stuck / partial) << "half";

    ASSERT_EQ(recover_orphan_recordings(app, options()).size(), 1u);
    EXPECT_FALSE(fs::exists(stuck / ".audio.joining.mp4"));
    EXPECT_FALSE(fs::exists(stuck / ".audio.recovering.mp4"));
    EXPECT_FALSE(fs::exists(stuck / "audio.mp4"));
    ASSERT_TRUE(row_of(stuck).has_value());
    EXPECT_EQ(ffmpeg.calls(), 1u);
    // start counts program starts, the call above being the first. Calls to ffmpeg rise by one per
    // start up to the limit and then stop: with a limit of 3, starts 2 to 5 would expect 2, 3, 3
    // and 3. Going two starts past the limit shows that the count stays put.
    for (std::uint32_t start = 2; start <= MAX_RECOVERY_JOIN_ATTEMPTS + 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_TRUE(recover_orphan_recordings(app, options()).empty());
        EXPECT_EQ(ffmpeg.calls(), std::min(start, MAX_RECOVERY_JOIN_ATTEMPTS));
    }
    EXPECT_EQ(json::parse(slurp(stuck / "metadata.json"))["status"], "recording");
    EXPECT_EQ(count_checkpoint_files(stuck / ".checkpoints"), 2u);  // kept for a later, working join

    // The user deletes a recording whose join fails.
    const auto gone = folder("gone", recording_meta(nullptr, "Gone"), 1);
    events->clear();
    ASSERT_EQ(recover_orphan_recordings(app, options()).size(), 1u);
    EXPECT_EQ(events->count(ORPHAN_RECOVERED_EVENT), 1u);
    // "stuck" has used up its attempts by now, so a rise above this number would mean that ffmpeg
    // ran again for the deleted recording.
    const auto calls = ffmpeg.calls();
    // value_or(false) makes a failed query and a row that was not found fail the same assertion.
    ASSERT_TRUE(database::RecordingRepository::remove(state->db.pool(), row_of(gone)->id).value_or(false));
    events->clear();
    for (int start = 0; start < 2; ++start) {
        EXPECT_TRUE(recover_orphan_recordings(app, options()).empty());
        EXPECT_FALSE(row_of(gone).has_value());
    }
    EXPECT_EQ(events->count(ORPHAN_RECOVERED_EVENT), 0u);
    EXPECT_EQ(ffmpeg.calls(), calls);
    EXPECT_EQ(rows().size(), 1u);  // only "stuck"
}

// One damaged folder must not keep the others from coming back. Broken or absent metadata leaves a
// folder out, a loose file is passed over, and a broken transcripts.json is only logged while its
// recording is still registered.
TEST_F(OrphanRecovery, UnreadableFoldersAreSkippedOrLogged) {
    folder("bad_json", json::object(), 1);
    // folder() has already written valid metadata, and opening the stream again truncates it, so
    // only the broken text remains.
    std::ofstream(recordings / "bad_json" / "metadata.json") << "{not json";
    folder("no_meta", json::object(), 1);
    fs::remove(recordings / "no_meta" / "metadata.json");
    std::ofstream(recordings / "loose_file.txt") << "x";
    const auto ok = folder("ok", recording_meta(10.0, "Fine"), 1, "{oops");

    log::Capture capture;
    const auto recovered = recover_orphan_recordings(app, options());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].title, "Fine");
    EXPECT_TRUE(capture.contains("解析 metadata.json 失败: "));
    EXPECT_TRUE(capture.contains("孤儿录音：transcripts.json 解析失败（"));
    EXPECT_EQ(row_of(ok)->duration_ms, 10000);
}

// A meeting folder (or its chunk folder) that is a link to somewhere else is never joined,
// cleaned or rewritten: recovery stays inside the recordings folder.
TEST_F(OrphanRecovery, LinksOutOfTheRecordingsFolderAreNeverFollowed) {
    // Two kinds of link are covered: a whole meeting folder that points outside, and a real
    // meeting folder whose .checkpoints points outside.
    ql::test::TempDir elsewhere{"ql-orphan-elsewhere"};
    const auto outside = elsewhere / "Outside";
    fs::create_directories(outside / ".checkpoints");
    std::ofstream(outside / "metadata.json") << recording_meta(nullptr, "Outside").dump(2);
    std::ofstream(outside / ".checkpoints" / "audio_chunk_000.mp4") << "x";
    // In a real meeting folder this name is removed as a leftover of a join, so its survival here
    // shows that cleanup did not go through the link.
    std::ofstream(outside / ".audio.joining.mp4") << "someone else's file";
    const std::string meta_before = slurp(outside / "metadata.json");
    fs::create_directory_symlink(outside, recordings / "Linked");

    const auto real = folder("RealWithLinkedChunks", recording_meta(nullptr, "Chunks"), 0);
    // folder() created a real .checkpoints, which has to go before a link of the same name can be
    // made.
    fs::remove_all(real / ".checkpoints");
    fs::create_directory_symlink(outside / ".checkpoints", real / ".checkpoints");
    std::ofstream(real / ".audio.joining.mp4") << "half";

    EXPECT_TRUE(recover_orphan_recordings(app, options()).empty());
    EXPECT_EQ(ffmpeg.calls(), 0u);
    EXPECT_EQ(slurp(outside / "metadata.json"), meta_before);
    EXPECT_EQ(slurp(outside / ".audio.joining.mp4"), "someone else's file");
    EXPECT_FALSE(fs::exists(outside / "audio.mp4"));
    EXPECT_FALSE(fs::exists(real / "audio.mp4"));
    EXPECT_TRUE(rows().empty());
}

// A stored duration the audio cannot hold is replaced by the audio's; plausible ones stay.
TEST_F(OrphanRecovery, AbsurdStoredDurationsGiveWayToTheAudios) {
    // 1e308 is a valid double, but turned into milliseconds it overflows to infinity and fits no
    // integer column, so it has to be replaced before the row is written.
    const auto measured = folder("Measured", recording_meta(1e308, "Measured"), 1);
    const std::string make_audio = "ffmpeg -nostdin -loglevel error -f lavfi -i anullsrc=r=16000:cl=mono -t 3 -c:a aac '" +
                                   (measured / "audio.mp4").string() + "'";
    ASSERT_EQ(std::system(make_audio.c_str()), 0);
    // Its audio.mp4 holds only text, so there is no length to measure, and the estimate of 2 × 30
    // s is used instead.
    const auto unreadable = folder("Unreadable", recording_meta(1e308, "Unreadable"), 2, nullptr, true);
    const auto kept = folder("Kept", recording_meta(20.0, "Kept"), 1);
    fs::copy_file(measured / "audio.mp4", kept / "audio.mp4");
    // Its join fails: registered with the chunks' estimate all the same.
    const auto not_joined = folder("NotJoined", recording_meta(1e308, "NotJoined"), 3);
    // Only NotJoined is affected, because the other three folders already have an audio.mp4 and
    // need no join.
    ffmpeg.set_failing(true);

    ASSERT_EQ(recover_orphan_recordings(app, options()).size(), 4u);
    const auto measured_ms = row_of(measured)->duration_ms;
    ASSERT_TRUE(measured_ms.has_value());
    // AAC is stored in whole frames of 1024 samples, 64 ms at 16000 Hz, so the file can run
    // slightly past the 3 s asked for. The range leaves room for that.
    EXPECT_GE(*measured_ms, 3000);
    EXPECT_LT(*measured_ms, 3200);
    EXPECT_LT(json::parse(slurp(measured / "metadata.json"))["duration_seconds"].get<double>(), 4.0);
    EXPECT_EQ(row_of(unreadable)->duration_ms, 60000);  // two chunks' estimate
    EXPECT_EQ(row_of(kept)->duration_ms, 20000);  // within the last chunk's worth of the audio
    EXPECT_EQ(row_of(not_joined)->duration_ms, 90000);
}

// One second of real AAC audio in an MP4, as a checkpoint encode writes it.
void encode_tone(const fs::path& file, const char* seconds = "1") {
    fs::create_directories(file.parent_path());
    // The container is named with -f mp4 because some callers pass a path ending in .part, from
    // which ffmpeg could not tell the format.
    const std::string command = std::string("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=") + seconds +
                                " -c:a aac -f mp4 -y '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The shell sends ffprobe's answer to a file next to the audio, which is then read back as a
// number. A failed probe gives -1 and an empty answer gives 0, and both lie outside the ranges the
// tests accept.
double joined_seconds(const fs::path& file) {
    const auto out = file.string() + ".seconds";
    const auto command = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "' > '" + out + "'";
    if (std::system(command.c_str()) != 0) return -1;
    return std::strtod(slurp(out).c_str(), nullptr);
}

// A kill before the first whole checkpoint, or in the stop between its join and the
// completed metadata: every folder comes back with its lines and whatever audio decodes, under
// the recording's own start time, without checkpoints beside the joined audio and without the
// temporary file of a killed transcript write.
TEST_F(OrphanRecovery, AKillBeforeTheFirstCheckpointKeepsTheLinesAndTheAudioThatDecodes) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> leave;  // what the kill left besides metadata and lines
        bool audio;                                   // audio.mp4 afterwards
    };
    // The second and third cases use the same .part name and differ only in content, so it is
    // decoding, not the name, that decides whether the chunk counts. The last two differ only in
    // whether the finished join had got its final name.
    const std::vector<Case> cases = {
        {"lines_only_without_audio_saving", [](const fs::path& d) { fs::remove_all(d / ".checkpoints"); }, false},
        {"empty_checkpoints_and_a_cut_part",
         [](const fs::path& d) { std::ofstream(d / ".checkpoints" / "audio_chunk_000.mp4.part") << "ftyp-no-moov"; },
         false},
        {"a_whole_part_never_renamed",
         [](const fs::path& d) { encode_tone(d / ".checkpoints" / "audio_chunk_000.mp4.part"); }, true},
        {"the_stops_join_renamed", [](const fs::path& d) { encode_tone(d / "audio.mp4"); }, true},
        {"the_stops_join_not_renamed", [](const fs::path& d) { encode_tone(d / ".audio.joining.mp4"); }, true},
    };
    // Kept in the same order as cases, so that one index finds both the folder and what is
    // expected of it.
    std::vector<fs::path> folders;
    for (const auto& c : cases) {
        auto meta = recording_meta(nullptr, c.name);
        // A fixed time in the past tells the recording's own start apart from the moment of
        // recovery, which would otherwise be an easy mix-up in created_at.
        meta["created_at"] = "2025-03-04T05:06:07+00:00";
        const auto d = folder(c.name, meta, 0, SEGMENTS);
        // A transcript write cut off in the middle of the document. It has to be deleted, while
        // the complete transcripts.json beside it stays.
        std::ofstream(d / ".transcripts.json.a1B2c3.tmp") << R"({"segments":[)";
        c.leave(d);
        folders.push_back(d);
    }
    auto opts = options();
    opts.ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    const auto recovered = recover_orphan_recordings(app, opts);
    EXPECT_EQ(recovered.size(), cases.size());
    EXPECT_EQ(events->count(ORPHAN_RECOVERED_EVENT), 1u);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& d = folders[i];
        const auto row = row_of(d);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(database::format_date_time_utc(row->created_at), "2025-03-04T05:06:07+00:00");
        auto full = database::RecordingRepository::get_with_segments(state->db.pool(), row->id);
        // The first test asks whether the query worked, the second whether it found the recording.
        ASSERT_TRUE(full && *full);
        ASSERT_EQ((*full)->segments.size(), 2u);
        EXPECT_EQ((*full)->segments[1].text, "second");
        const auto meta = json::parse(slurp(d / "metadata.json"));
        EXPECT_EQ(meta["status"], "completed");
        EXPECT_EQ(fs::exists(d / "audio.mp4"), cases[i].audio);
        if (cases[i].audio) {
            EXPECT_NEAR(joined_seconds(d / "audio.mp4"), 1.0, 0.1);
            // The stored duration is null, so the length comes from the audio: about 1000 ms, not
            // the 30000 ms that one chunk would be estimated at.
            EXPECT_NEAR(row->duration_ms.value_or(0), 1000, 100) << "the audio's own length";
        } else {
            EXPECT_EQ(row->duration_ms, 4000) << "the last line's end";
        }
        EXPECT_FALSE(fs::exists(d / ".checkpoints"));
        EXPECT_FALSE(fs::exists(d / ".audio.joining.mp4"));
        EXPECT_FALSE(fs::exists(d / ".transcripts.json.a1B2c3.tmp"));
        EXPECT_TRUE(fs::exists(d / "transcripts.json"));
    }
    // Taken back for good: a later start announces nothing.
    events->clear();
    EXPECT_TRUE(recover_orphan_recordings(app, opts).empty());
    EXPECT_EQ(events->count(ORPHAN_RECOVERED_EVENT), 0u);
}

// What a recording wrote to a fallback folder while its own took no more comes home at the
// next start: checkpoints in their place in the order, the fuller transcript, and the folder
// is then recovered whole. A fallback folder with no meeting folder of its name stays.
TEST_F(OrphanRecovery, WhatWentToAFallbackFolderComesBackIntoTheMeetingFolder) {
    ql::test::TempDir unsaved("ql-unsaved");
    // Chunks 000 and 001 and a transcript of one line are here; chunk 002 and a transcript of two
    // lines wait in the fallback folder of the same name. Recovery has to bring both halves
    // together before it joins.
    const auto d = folder("Rec_full", recording_meta(nullptr, "Full disk"), 0);
    encode_tone(d / ".checkpoints" / "audio_chunk_000.mp4");
    encode_tone(d / ".checkpoints" / "audio_chunk_001.mp4");
    std::ofstream(d / "transcripts.json") << R"({"segments":[{"id":"seg_0","text":"你好","sequence_id":0}]})";
    const auto kept = unsaved / "Rec_full";
    encode_tone(kept / "audio_chunk_002.mp4");
    std::ofstream(kept / "transcripts.json") << SEGMENTS;
    // A leftover list like this must not keep the emptied fallback folder from being removed.
    std::ofstream(kept / "concat_list.txt") << "file 'x'\n";
    const auto stranger = unsaved / "Rec_elsewhere";
    encode_tone(stranger / "audio_chunk_000.mp4");

    auto opts = options();
    opts.ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    // The root that does not exist comes first, to show that it does not end the search before the
    // real one is reached.
    opts.unsaved_roots = std::vector<fs::path>{unsaved / "missing-root", unsaved.path()};
    const auto recovered = recover_orphan_recordings(app, opts);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_TRUE(recovered[0].audio_joined);
    EXPECT_EQ(recovered[0].chunk_count, 3u);
    // Three tones of one second each give about 3 s, so the chunk from the fallback folder is in
    // the joined audio and not merely counted.
    EXPECT_NEAR(joined_seconds(d / "audio.mp4"), 3.0, 0.2);
    const auto row = row_of(d);
    ASSERT_TRUE(row.has_value());
    auto full = database::RecordingRepository::get_with_segments(state->db.pool(), row->id);
    ASSERT_TRUE(full && *full);
    EXPECT_EQ((*full)->segments.size(), 2u) << "the fallback's transcript held more lines";
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(stranger / "audio_chunk_000.mp4"));
}

TEST_F(OrphanRecovery, NothingToDoEmitsNothing) {
    // A recordings folder that is absent and one that is empty must give the same result: an empty
    // list and no event.
    auto missing = options();
    missing.recordings_folder = recordings / "not-there";
    EXPECT_TRUE(recover_orphan_recordings(app, missing).empty());
    EXPECT_TRUE(recover_orphan_recordings(app, options()).empty());
    EXPECT_EQ(events->count(ORPHAN_RECOVERED_EVENT), 0u);
}

// Does without the fixture because no AppState may be registered on app. Recovery waits its 50 ms
// for one and then gives up, and the status must stay "recording" so that a later start can still
// take the folder back.
TEST(OrphanRecoveryWithoutDatabase, RegistersNothingAndLeavesTheFolder) {
    ql::test::TempDir tools("ql-orphan-tools"), recordings("ql-orphans");
    ql::test::FakeFfmpeg ffmpeg(tools / "ffmpeg");
    const auto d = recordings / "A";
    fs::create_directories(d / ".checkpoints");
    std::ofstream(d / "metadata.json") << R"({"status":"recording"})";
    std::ofstream(d / ".checkpoints/audio_chunk_000.mp4") << "x";
    runtime::EventBus bus;
    dispatch::AppHandle app(bus);
    const auto recovered = recover_orphan_recordings(
        app, {.recordings_folder = recordings.path(), .ffmpeg = ffmpeg.locator(),
              .app_state_wait = std::chrono::milliseconds(50)});
    EXPECT_TRUE(recovered.empty());
    EXPECT_EQ(json::parse(slurp(d / "metadata.json"))["status"], "recording");
}

}  // namespace
}  // namespace ql::recovery
