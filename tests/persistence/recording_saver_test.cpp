/*
 * Runs whole recordings through RecordingSaver and checks the files, the returned value and the
 * events they leave. start opens the recording and returns a sender for audio chunks; transcript
 * segments go in through add_segment, and stop_and_save works through what is queued, joins the
 * checkpoints, fills in cached translations and completes metadata.json. Chunks are handled apart
 * from the calling thread, so tests wait for an event, a log line or a file before they look.
 * SaverFixture gives each test its own folder and bus, and FullDiskFixture adds a small disk that
 * can be filled. ffmpeg is the real one, a fake or a script.
 */
#include "persistence/recording_saver.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "persistence/ffmpeg/audio_duration.h"
#include "common/json.h"
#include "common/log.h"
#include "fake_ffmpeg.h"
#include "persistence/incremental_audio_saver.h"
#include "support/event_capture.h"
#include "support/small_disk.h"
#include "support/temp_home.h"
#include "translation/translation_cache.h"
#include "support/test_io.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;
using recording_files::TranscriptSegment;
using namespace std::chrono_literals;

// The parse result is used directly, so the file must already be there and hold whole JSON.
nlohmann::json read_json(const fs::path& p) { return *json::parse(test::read_file(p)); }

// The id follows from the sequence number, so the same number means an update of the same segment.
// `end` matters where a recording's duration falls back to its last segment.
TranscriptSegment segment(std::uint64_t seq, std::string text, double end = 0.0) {
    return {.id = "seg_" + std::to_string(seq), .text = std::move(text), .audio_start_time = end - 1.0,
            .audio_end_time = end, .duration = 1.0, .display_time = "10:00:00", .confidence = 0.9f,
            .sequence_id = seq};
}

// The one meeting folder under the recordings folder.
fs::path only_folder(const fs::path& recordings) {
    // A count other than one is reported but does not stop the caller: none gives an empty path,
    // several give the first one found.
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(recordings)) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
}

struct SaverFixture : ::testing::Test {
    ql::test::TempDir dir{"ql-saver"};
    fs::path recordings = dir / "recordings";
    runtime::EventBus bus;
    std::shared_ptr<ql::test::EventCapture> events = std::make_shared<ql::test::EventCapture>();
    void SetUp() override {
        bus.add_sink("main", events);
        // The cache is shared by the whole process and keyed by sequence number. Tests reuse
        // numbers such as 1 and 2, so without this a translation cached by one test would turn up
        // in another's transcript.
        translation::clear_translation_cache();
    }
};

TEST_F(SaverFixture, BurstOfUpdatesIsOneDelayedWrite) {
    // With a manual clock the write delay passes only when the test advances it, so a slow machine
    // cannot split the burst into two writes.
    runtime::ManualClock clock;
    RecordingSaver saver({.bus = &bus, .clock = &clock});
    saver.set_meeting_name("Weekly");
    auto tx = saver.start(false, recordings);
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    const auto folder = only_folder(recordings);
    EXPECT_EQ(folder.filename().string().rfind("Rec_", 0), 0u);

    const auto prev = log::max_level();
    // The writer's work is followed through its log lines, so the level has to let debug messages
    // through before the capture starts.
    log::set_max_level(log::LevelFilter::Debug);
    log::Capture capture;
    const auto first = clock.now();
    // 50 updates for 40 numbers: updates 40 to 49 repeat numbers 0 to 9, so 40 segments remain and
    // segment 0 ends with the text v40.
    for (std::uint64_t i = 0; i < 50; ++i) saver.add_segment(segment(i % 40, "v" + std::to_string(i)));
    // The window opens when the writer takes the first update, never before the burst: the
    // time on the clock when the write is done is at least the window, however late the writer ran.
    const auto written = [&] { return capture.contains("增量写 transcripts.json："); };
    // At most 600 steps of 100 ms, 60 s on the manual clock. After each step the writer's thread
    // gets up to 20 × 5 ms of real time to finish, so the clock does not race far ahead of it.
    for (int step = 0; step < 600 && !written(); ++step) {
        clock.advance(100ms);
        for (int look = 0; look < 20 && !written(); ++look) std::this_thread::sleep_for(5ms);
    }
    const auto waited = clock.now() - first;
    ASSERT_TRUE(written());
    EXPECT_GE(waited, 1500ms);
    clock.advance(3s);  // nothing is left to write: a second write would be a fault
    log::set_max_level(prev);

    std::size_t writes = 0;
    for (const auto& m : capture.messages()) writes += m.find("增量写 transcripts.json：") != std::string::npos;
    EXPECT_EQ(writes, 1u);
    const auto doc = read_json(folder / "transcripts.json");
    EXPECT_EQ(doc["total_segments"], 40);
    EXPECT_EQ(doc["segments"][0]["text"], "v40") << "a repeated number holds the later update";
    // Logged by update 40, the first to find its number already present, so the total stays at 40.
    EXPECT_TRUE(capture.contains("Updated transcript segment seg_0 (seq: 0) - total segments: 40"));
}

TEST_F(SaverFixture, WithoutAutoSaveAndWithoutName) {
    {
        SCOPED_TRACE("auto-save off: transcripts only");
        RecordingSaver saver({.write_delay = 50ms, .bus = &bus});
        saver.set_meeting_name("Weekly");
        ASSERT_TRUE(saver.start(false, recordings).has_value());
        const auto folder = only_folder(recordings);
        EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
        const auto meta = read_json(folder / "metadata.json");
        EXPECT_EQ(meta["audio_file"], "");
        EXPECT_EQ(meta["status"], "recording");
        EXPECT_EQ(meta["meeting_name"], "Weekly");
        EXPECT_EQ(meta["sample_rate"], 48000);

        saver.update_device_metadata("Mic", std::nullopt);
        // The file is read straight after the call, so the device must be in it when
        // update_device_metadata returns.
        EXPECT_EQ(read_json(folder / "metadata.json")["devices"]["microphone"], "Mic");

        saver.add_segment(segment(1, "one", 2.0));
        saver.add_segment(segment(2, "two", 3.0));
        // Both translations arrive after their segments. The save fills in segment 2 from the
        // cache but leaves segment 1 alone, because the segment added again below already carries
        // "kept".
        translation::cache_translation(2, "zwei");
        translation::cache_translation(1, "eins");
        auto first = segment(1, "one", 2.0);
        first.translation = "kept";
        saver.add_segment(first);

        auto saved = saver.stop_and_save(10.0);
        ASSERT_TRUE(saved.has_value());
        // Success with an empty value: nothing failed, but there is no audio file to name. The
        // status stays "recording" and no recording-saved event is sent.
        EXPECT_FALSE(saved->has_value());
        const auto doc = read_json(folder / "transcripts.json");
        EXPECT_EQ(doc["segments"][0]["translation"], "kept");
        EXPECT_EQ(doc["segments"][1]["translation"], "zwei");
        EXPECT_EQ(read_json(folder / "metadata.json")["status"], "recording");
        EXPECT_EQ(events->count("recording-saved"), 0u);
        // Cleared so that the next case can expect an empty recordings folder.
        fs::remove_all(folder);
    }
    {
        SCOPED_TRACE("no meeting name: no folder");
        RecordingSaver saver({.bus = &bus});
        // Auto-save is on, but without a meeting name there is no folder to save into. The sender
        // still accepts the chunk, the segment is kept in memory, and the stop succeeds with
        // nothing written.
        auto tx = saver.start(true, recordings);
        ASSERT_TRUE(tx.has_value());
        log::Capture capture;
        ASSERT_TRUE(tx->send(audio::AudioChunk{std::vector<float>(480, 0.1f)}).has_value());
        saver.add_segment(segment(1, "one"));
        EXPECT_EQ(saver.segments().size(), 1u);
        auto saved = saver.stop_and_save(std::nullopt);
        ASSERT_TRUE(saved.has_value());
        EXPECT_FALSE(saved->has_value());
        EXPECT_TRUE(capture.contains("Incremental saver not available while accumulating"));
        EXPECT_TRUE(fs::is_empty(recordings));
    }
}

// Feeds `seconds` of a 48 kHz tone in 100 ms blocks.
void feed(runtime::Sender<audio::AudioChunk>& tx, int seconds) {
    for (int block = 0; block < seconds * 10; ++block) {
        // 4,800 samples are 100 ms at 48 kHz, so ten blocks make a second. The tone, about 382 Hz,
        // starts anew in each block and jumps at the block edges; the tests that use it measure
        // length, not sound.
        std::vector<float> data(4800);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = 0.2f * static_cast<float>(std::sin(0.05 * i));
        ASSERT_TRUE(tx.send(audio::AudioChunk{std::move(data)}).has_value());
    }
}

TEST_F(SaverFixture, FinalSaveWithRealFfmpeg) {
    // A loaded machine may encode slowly; the drain's bound is not what this test is about.
    const auto elsewhere = dir / "elsewhere";
    RecordingSaver saver({.drain_bound = 300s, .ffmpeg = ql::test::real_ffmpeg(), .bus = &bus,
                          .fallback_folders = {elsewhere}});
    saver.set_meeting_name("Design review");
    auto tx = saver.start(true, recordings);
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    const auto folder = only_folder(recordings);
    ASSERT_TRUE(fs::exists(folder / ".checkpoints"));
    // What another recording of the same folder name kept in a fallback folder is not this
    // recording's copy: a save that never wrote there leaves it.
    const auto other = elsewhere / folder.filename() / "transcripts.json";
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "{}";
    feed(*tx, 65);
    // A device change once checkpoints exist: queued behind the earlier metadata writes and
    // in place, whole, before the stop completes the file.
    saver.update_device_metadata("Mic", "Speakers");
    saver.add_segment(segment(1, "one", 10.0));
    saver.add_segment(segment(2, "two", 20.0));
    saver.add_segment(segment(3, "three", 30.0));
    // Only segment 2 has a cached translation. Segment 1 must then have no translation key at all,
    // not an empty one.
    translation::cache_translation(2, "deux");

    // Everything queued is still saved although the encoder is busy with a checkpoint.
    auto saved = saver.stop_and_save(65.0);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    ASSERT_TRUE(saved->has_value());
    EXPECT_EQ(**saved, (folder / "audio.mp4").string());
    auto duration = persistence::get_audio_duration(**saved);
    ASSERT_TRUE(duration.has_value());
    EXPECT_NEAR(*duration, 65.0, 0.1);
    EXPECT_FALSE(fs::exists(folder / ".checkpoints"));

    const auto meta = read_json(folder / "metadata.json");
    EXPECT_EQ(meta["status"], "completed");
    // The samples saved, to the sample: the file's own length adds its last frame's padding.
    EXPECT_EQ(meta["duration_seconds"].get<double>(), 65.0);
    // 65 s are 3,120,000 samples, or 3,046.875 frames of 1,024, so the last frame is padded and
    // the file may run slightly longer than the 65.0 in the metadata, never shorter.
    EXPECT_GE(*duration, 65.0);
    EXPECT_TRUE(meta["completed_at"].is_string());
    EXPECT_EQ(meta["devices"], (nlohmann::json{{"microphone", "Mic"}, {"system_audio", "Speakers"}}));
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    const auto doc = read_json(folder / "transcripts.json");
    EXPECT_EQ(doc["total_segments"], 3);
    EXPECT_EQ(doc["segments"][1]["translation"], "deux");
    EXPECT_FALSE(doc["segments"][0].contains("translation"));
    EXPECT_TRUE(saver.segments().empty());
    EXPECT_TRUE(fs::exists(other));

    auto payload = events->wait_for("recording-saved", 1s);
    ASSERT_TRUE(payload.has_value());
    // The payload is compared as text, so the order of the keys and their formatting count as well
    // as the values.
    EXPECT_EQ(*payload, json::dump(nlohmann::ordered_json{
                            {"audio_file", (folder / "audio.mp4").string()},
                            {"meeting_folder", folder.string()},
                            {"meeting_name", "Design review"},
                            {"transcript_file", (folder / "transcripts.json").string()}}));
}

TEST_F(SaverFixture, DurationFallsBackToTheFileThenTheLastSegment) {
    ql::test::FakeFfmpeg fake(dir / "bin");  // writes no real audio: the file has no duration
    struct Case {
        const char* name;
        bool real;
        std::optional<double> given;
        // Either the text "file", meaning the length of the 3 s fed, or the exact number the
        // metadata must hold. The candidates 3, 4.5 and 42.5 differ, so the result tells which
        // source was used. A given 0 counts as no duration.
        nlohmann::json expected;
    };
    const Case cases[] = {
        {"0 from the caller: the file's", true, 0.0, "file"},
        // The active time counts from before the streams delivered: the saved audio decides.
        {"longer from the caller: the file's", true, 4.5, "file"},
        {"no file duration: the caller's", false, 4.5, 4.5},
        {"no file duration: the last segment's end", false, 0.0, 42.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ql::test::TempDir rec("ql-saver-duration");
        // The checkpoint check has to go with the encoder: the default one fits real files, while
        // the fake's output passes only the fake's own check.
        RecordingSaver saver(
            {.drain_bound = 300s,
             .ffmpeg = c.real ? ql::test::real_ffmpeg() : fake.locator(),
             .bus = &bus,
             .checkpoint_check = c.real ? CheckpointCheck{} : fake.check()});
        saver.set_meeting_name("m");
        auto tx = saver.start(true, rec.path());
        ASSERT_TRUE(tx.has_value());
        feed(*tx, 3);
        saver.add_segment(segment(1, "x", 42.5));
        auto saved = saver.stop_and_save(c.given);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        const auto meta = read_json(only_folder(rec.path()) / "metadata.json");
        if (c.expected == "file") EXPECT_NEAR(meta["duration_seconds"].get<double>(), 3.0, 0.1);
        else EXPECT_EQ(meta["duration_seconds"], c.expected);
    }
}

TEST_F(SaverFixture, FailuresKeepWhatIsOnDisk) {
    ql::test::FakeFfmpeg fake(dir / "bin");
    {
        SCOPED_TRACE("the join fails");
        ql::test::TempDir rec("ql-saver-join");
        RecordingSaver saver({.ffmpeg = fake.locator(), .bus = &bus, .checkpoint_check = fake.check()});
        saver.set_meeting_name("m");
        auto tx = saver.start(true, rec.path());
        ASSERT_TRUE(tx.has_value());
        // No audio is sent, so finalize fails for want of a checkpoint. The transcript must be
        // complete all the same, cached translation included, and the metadata must go on saying
        // "recording".
        saver.add_segment(segment(1, "late", 1.0));
        translation::cache_translation(1, "tard");
        auto saved = saver.stop_and_save(5.0);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message,
                  "Failed to finalize audio: No audio checkpoints to merge - recording may have failed");
        const auto folder = only_folder(rec.path());
        EXPECT_EQ(read_json(folder / "transcripts.json")["segments"][0]["translation"], "tard");
        EXPECT_EQ(read_json(folder / "metadata.json")["status"], "recording");
    }
    {
        SCOPED_TRACE("metadata cannot be written");
        ql::test::TempDir rec("ql-saver-meta");
        RecordingSaver saver({.ffmpeg = fake.locator(), .bus = &bus, .checkpoint_check = fake.check()});
        saver.set_meeting_name("m");
        auto tx = saver.start(true, rec.path());
        ASSERT_TRUE(tx.has_value());
        feed(*tx, 1);
        const auto folder = only_folder(rec.path());
        fs::remove(folder / "metadata.json");
        // A directory in the file's place makes the metadata write fail even for a user who may
        // write anywhere, and the entry inside keeps a plain remove from clearing it. The audio is
        // joined before the metadata is completed, so audio.mp4 exists although the save reports
        // an error.
        fs::create_directories(folder / "metadata.json/blocker");
        auto saved = saver.stop_and_save(1.0);
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().message.starts_with("Failed to update metadata: ")) << saved.error().message;
        EXPECT_TRUE(fs::exists(folder / "audio.mp4"));
        EXPECT_EQ(events->count("recording-saved"), 0u);
    }
}

// The recordings folder on a small disk that fills while the recording runs. ffmpeg ends with
// success on a full disk, leaving a file without its index: such a checkpoint never counts.
struct FullDiskFixture : SaverFixture {
    // Members of a derived class are destroyed before the base's, so this goes before `dir`, which
    // contains the mount point.
    std::unique_ptr<ql::test::SmallDisk> disk;
    fs::path elsewhere = dir / "elsewhere";
    void SetUp() override {
        SaverFixture::SetUp();
        std::string why;
        disk = ql::test::SmallDisk::mount(dir / "small", 4 << 20, &why);
        // A skip in SetUp keeps the test body from running, so the tests can use `disk` without
        // checking it.
        if (!disk) GTEST_SKIP() << why;
        disk->fill_leaving(300 << 10);  // far less than 30 s of encoded audio
    }
    // `nth` counts from 1 over all storage events since the fixture was set up, not per saver. A
    // timeout is recorded as a failure and gives an empty value.
    nlohmann::json storage_event(std::size_t nth) {
        auto got = events->wait_for(RECORDING_STORAGE_EVENT, 120s, nth);
        EXPECT_TRUE(got) << "no storage event #" << nth;
        return got ? nlohmann::json::parse(*got) : nlohmann::json();
    }
};

TEST_F(FullDiskFixture, AFailedCheckpointIsToldAndTheHeldAudioIsWrittenOnceRoomReturns) {
    log::Capture logs;
    RecordingSaver saver({.drain_bound = 300s, .ffmpeg = ql::test::real_ffmpeg(), .bus = &bus,
                          .fallback_folders = {elsewhere}});
    saver.set_meeting_name("m");
    auto tx = saver.start(true, disk->folder());
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    const auto folder = saver.meeting_folder().value();
    // One second past the checkpoint length, so that the first checkpoint is tried and fails.
    feed(*tx, static_cast<int>(CHECKPOINT_SECONDS) + 1);

    const auto failing = storage_event(1);
    EXPECT_EQ(failing["phase"], "failing");
    EXPECT_EQ(failing["folder"], folder.string());
    EXPECT_LE(failing["free_bytes"].get<std::uint64_t>(), 400u << 10);
    EXPECT_GE(failing["held_seconds"].get<double>(), 30.0);
    EXPECT_FALSE(logs.contains("Saved checkpoint 1"));
    // Whatever a failed encode wrote would use up the little room left and could be taken for a
    // checkpoint later, so the folder has to be empty.
    for (const auto& e : fs::directory_iterator(folder / ".checkpoints"))
        ADD_FAILURE() << "left on the full disk: " << e.path();

    disk->empty_filler();
    // One more second of audio is enough to see the held audio written; it does not wait for
    // another 30 s. The file is number 000, since the failed attempt used up no number.
    feed(*tx, 1);
    EXPECT_EQ(storage_event(2)["phase"], "resumed");
    EXPECT_TRUE(fs::exists(folder / ".checkpoints/audio_chunk_000.mp4"));

    auto saved = saver.stop_and_save(32.0);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_FALSE(saver.audio_not_saved());
    auto seconds = persistence::get_audio_duration((folder / "audio.mp4").string());
    ASSERT_TRUE(seconds) << seconds.error().message;
    EXPECT_NEAR(*seconds, 32.0, 0.1);  // nothing held was lost
    // One "failing" and one "resumed": a stop that saves normally adds no storage event.
    EXPECT_EQ(events->count(RECORDING_STORAGE_EVENT), 2u);
}

TEST_F(FullDiskFixture, AStopOnAFullDiskSavesTheAudioElsewhereAndSaysWhere) {
    struct Case {
        const char* name;
        bool fallback_usable;
    };
    const Case cases[] = {{"a fallback folder takes it", true}, {"no folder takes it", false}};
    // Carries on through both cases, because the capture keeps the events of both savers: the
    // first case reads events 1 and 2, the second 3 and 4.
    std::size_t nth = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing can be created below a plain file, whatever the permissions, which makes this
        // fallback folder unusable.
        const auto blocked = dir / "blocked";
        std::ofstream(blocked) << "a file, not a folder";
        RecordingSaver saver({.drain_bound = 300s, .ffmpeg = ql::test::real_ffmpeg(), .bus = &bus,
                              .fallback_folders = {c.fallback_usable ? elsewhere : blocked / "below"}});
        saver.set_meeting_name("m");
        auto tx = saver.start(true, disk->folder());
        ASSERT_TRUE(tx.has_value()) << tx.error().message;
        const auto folder = saver.meeting_folder().value();
        feed(*tx, static_cast<int>(CHECKPOINT_SECONDS) + 6);
        EXPECT_EQ(storage_event(++nth)["phase"], "failing");

        auto saved = saver.stop_and_save(36.0);
        // An error even when the fallback folder took the audio, since the meeting folder has no
        // audio.mp4. The stop event tells where the audio went.
        EXPECT_FALSE(saved.has_value());
        EXPECT_TRUE(saver.audio_not_saved());
        const auto stop = storage_event(++nth);
        EXPECT_EQ(stop["phase"], "stop");
        EXPECT_EQ(stop["folder"], folder.string());
        EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
        EXPECT_EQ(events->count("recording-saved"), 0u);
        if (!c.fallback_usable) {
            EXPECT_TRUE(stop["fallback_file"].is_null());
            EXPECT_GE(stop["held_seconds"].get<double>(), 36.0);
            continue;
        }
        const fs::path file = stop["fallback_file"].get<std::string>();
        EXPECT_EQ(file, elsewhere / folder.filename() / "audio.mp4");
        auto seconds = persistence::get_audio_duration(file.string());
        ASSERT_TRUE(seconds) << seconds.error().message;
        EXPECT_NEAR(*seconds, 36.0, 0.1);
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(file.parent_path())) left.push_back(e.path().filename());
        // No segments were added, so the joined audio stands alone; the checkpoints it was made
        // from must be gone.
        EXPECT_EQ(left, std::vector<fs::path>{"audio.mp4"});
    }
}

// The checkpoints fit, the join at the stop does not: ffmpeg ends with success on a cut-short
// file, which must neither become audio.mp4 nor cost the checkpoints.
TEST_F(FullDiskFixture, AJoinCutShortByAFullDiskNeverReplacesTheCheckpoints) {
    disk->empty_filler();
    RecordingSaver saver({.drain_bound = 300s, .ffmpeg = ql::test::real_ffmpeg(), .bus = &bus,
                          .fallback_folders = {elsewhere}});
    saver.set_meeting_name("m");
    auto tx = saver.start(true, disk->folder());
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    const auto folder = saver.meeting_folder().value();
    feed(*tx, static_cast<int>(CHECKPOINT_SECONDS));
    const auto first = folder / ".checkpoints/audio_chunk_000.mp4";
    // The first checkpoint has to be on disk before the disk is filled, or that checkpoint would
    // fail instead of the join. The wait ends after 2,400 × 50 ms, two minutes.
    for (int i = 0; i < 2400 && !fs::exists(first); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(first));
    disk->fill_leaving(300 << 10);  // room for a short last checkpoint, not for the join
    feed(*tx, 2);

    auto saved = saver.stop_and_save(32.0);
    EXPECT_FALSE(saved.has_value());
    EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
    EXPECT_FALSE(fs::exists(folder / ".audio.joining.mp4"));
    // The stop is the first storage event: the checkpoints fitted, so no "failing" came before it.
    const auto stop = storage_event(1);
    EXPECT_EQ(stop["phase"], "stop");
    ASSERT_TRUE(stop["fallback_file"].is_string());
    auto seconds = persistence::get_audio_duration(stop["fallback_file"].get<std::string>());
    ASSERT_TRUE(seconds) << seconds.error().message;
    // The full length shows that the fallback file also holds the audio already checkpointed on
    // the full disk, not just the last seconds.
    EXPECT_NEAR(*seconds, 32.0, 0.1);
}

// A full disk for many checkpoints, the transcript included: memory holds at most the bound,
// each bound's worth goes to the fallback folder, the lines follow the audio there, and the
// stop on the still-full disk joins everything there. Short checkpoints stand in for 30 s.
TEST_F(FullDiskFixture, ALongFullDiskKeepsEveryLineAndAllAudioWithBoundedMemory) {
    constexpr double LIMIT = 5.0;
    RecordingSaver saver({.write_delay = 50ms, .drain_bound = 300s, .ffmpeg = ql::test::real_ffmpeg(), .bus = &bus,
                          .fallback_folders = {elsewhere}, .held_audio_limit_seconds = LIMIT,
                          .checkpoint_seconds = 2});
    saver.set_meeting_name("m");
    auto tx = saver.start(true, disk->folder());
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    const auto folder = saver.meeting_folder().value();
    const auto kept = elsewhere / folder.filename();
    saver.add_segment(segment(0, "before the disk filled", 1.0));
    // This line must reach the meeting's own disk before it fills. Finding it in the fallback
    // folder later shows that the whole transcript goes there, not just the lines that could not
    // be written.
    ASSERT_TRUE(ql::test::wait_for([&] { return fs::exists(folder / "transcripts.json"); }, 30s));
    disk->fill_leaving(0);

    for (std::uint64_t seq = 1; seq <= 3; ++seq) saver.add_segment(segment(seq, "line " + std::to_string(seq), seq + 1.0));
    feed(*tx, 22);
    // Existence is tested first because read_json needs the file. The four segments are the early
    // line and the three added on the full disk.
    ASSERT_TRUE(ql::test::wait_for([&] {
        return fs::exists(kept / "transcripts.json") && read_json(kept / "transcripts.json")["segments"].size() == 4u;
    }, 60s))
        << "the lines did not follow the audio";

    auto saved = saver.stop_and_save(22.0);
    EXPECT_FALSE(saved.has_value());
    const auto notices = events->events_named(RECORDING_STORAGE_EVENT);
    ASSERT_GE(notices.size(), 3u);
    std::size_t spilled = 0;
    for (const auto& n : notices) {
        const auto p = nlohmann::json::parse(n.payload);
        if (p["phase"] != "failing") continue;
        EXPECT_EQ(p["cause"], "no_space") << n.payload;
        // Audio arrives in 100 ms blocks, so the last block may take the held audio 0.1 s past the
        // limit; the other 0.01 s allows for rounding.
        EXPECT_LE(p["held_seconds"].get<double>(), LIMIT + 0.11) << n.payload;
        // The held bytes are the samples as floats: 5 s at 48 kHz are 240,000 samples, or 960,000
        // bytes. Adding 0.5 before the cast rounds to the nearest sample, as the product may land
        // just below a whole number.
        EXPECT_EQ(p["held_bytes"].get<std::uint64_t>(),
                  static_cast<std::uint64_t>(p["held_seconds"].get<double>() * SAVED_SAMPLE_RATE + 0.5) * sizeof(float));
        // In a "failing" notice this field names the folder and marks audio written there; in the
        // stop notice it names the joined file.
        if (p["fallback_file"].is_string()) {
            EXPECT_EQ(p["fallback_file"], kept.string());
            ++spilled;
        }
    }
    // 22 s fed with a limit of 5 s fills the buffer four times, and the last 2 s are left for the
    // stop to write.
    EXPECT_EQ(spilled, 4u) << "one notice for each bound's worth written elsewhere";
    const auto stop = nlohmann::json::parse(notices.back().payload);
    EXPECT_EQ(stop["phase"], "stop");
    EXPECT_EQ(stop["cause"], "no_space");
    EXPECT_EQ(stop["fallback_file"], (kept / "audio.mp4").string());
    auto seconds = persistence::get_audio_duration((kept / "audio.mp4").string());
    ASSERT_TRUE(seconds) << seconds.error().message;
    EXPECT_NEAR(*seconds, 22.0, 0.1);
    std::vector<std::string> lines;
    const auto transcript = nlohmann::json::parse(test::read_file(kept / "transcripts.json"));
    for (const auto& s : transcript.at("segments")) lines.push_back(s.at("text").get<std::string>());
    EXPECT_EQ(lines, (std::vector<std::string>{"before the disk filled", "line 1", "line 2", "line 3"}));
    // What the next start needs to take it back: the folder still says "recording".
    EXPECT_EQ(read_json(folder / "metadata.json")["status"], "recording");
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(kept)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"audio.mp4", "transcripts.json"})) << "the joined checkpoints are gone";
}

// A folder made read-only is no full disk: the notices name the permission.
TEST_F(FullDiskFixture, AReadOnlyMeetingFolderIsToldAsPermissionNotAsFull) {
    disk->empty_filler();
    RecordingSaver saver({.drain_bound = 300s, .ffmpeg = ql::test::real_ffmpeg(), .bus = &bus,
                          .fallback_folders = {elsewhere}, .checkpoint_seconds = 2});
    saver.set_meeting_name("m");
    auto tx = saver.start(true, disk->folder());
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    const auto folder = saver.meeting_folder().value();
    // Only after start, which still has to create the meeting folder on this disk.
    ASSERT_TRUE(disk->set_read_only(true));
    // 3 s passes the 2 s checkpoint length once, so a single "failing" comes before the stop's
    // event.
    feed(*tx, 3);
    const auto failing = storage_event(1);
    EXPECT_EQ(failing["phase"], "failing");
    EXPECT_EQ(failing["cause"], "permission");
    EXPECT_GT(failing["free_bytes"].get<std::uint64_t>(), 1u << 20) << "room enough: not a full disk";

    auto saved = saver.stop_and_save(3.0);
    EXPECT_FALSE(saved.has_value());
    const auto stop = storage_event(2);
    EXPECT_EQ(stop["phase"], "stop");
    EXPECT_EQ(stop["cause"], "permission");
    EXPECT_EQ(stop["fallback_file"], (elsewhere / folder.filename() / "audio.mp4").string());
    EXPECT_TRUE(disk->set_read_only(false));
}

TEST_F(SaverFixture, CancelKillsTheJoin) {
    ql::test::TempDir rec("ql-saver-cancel");
    // The join marks its start, so the cancel lands in it and not in the checkpoint's encoding.
    ql::test::FakeFfmpeg slow(dir / "slow");
    slow.hold_joins();
    const auto joining = slow.join_started();
    RecordingSaver saver({.ffmpeg = slow.locator(),
                          .bus = &bus,
                          .checkpoint_check = ql::test::FakeFfmpeg::check()});
    saver.set_meeting_name("m");
    auto tx = saver.start(true, rec.path());
    ASSERT_TRUE(tx.has_value());
    // 1 s is below the checkpoint length, so the only checkpoint is the one the stop writes before
    // its join.
    feed(*tx, 1);
    runtime::CancelFlag cancel;
    // The thread holds a copy of the flag, and copies share one state, so its cancel reaches the
    // one given to stop_and_save. After 600 × 50 ms = 30 s it cancels even if no join has started,
    // so the test does not hang.
    std::thread stopper([cancel, joining] {
        for (int i = 0; i < 600 && !fs::exists(joining); ++i) std::this_thread::sleep_for(50ms);
        cancel.cancel();
    });
    auto saved = saver.stop_and_save(1.0, cancel);
    // Joined before the assertions, because returning early with the thread still joinable would
    // end the whole test process.
    stopper.join();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "Failed to finalize audio: cancelled");
    // A cancelled join must leave its checkpoint, the only copy of the audio at that point.
    EXPECT_TRUE(fs::exists(only_folder(rec.path()) / ".checkpoints/audio_chunk_000.mp4"));
}

// A checkpoint encode that never ends must not hold the save past its cancel: the save's flag
// ends the encode, and the save returns.
TEST_F(SaverFixture, CancelEndsAHungCheckpointEncode) {
    ql::test::TempDir rec("ql-saver-hung");
    const auto hung = dir / "hung/ffmpeg";
    fs::create_directories(hung.parent_path());
    const auto encoding = dir / "hung/encoding";
    // Fails a join at once; for an encode it leaves a mark and hangs. exec puts sleep in the
    // shell's place, so killing the started process leaves no child behind. The stream is a
    // temporary, closed at the end of the statement and thus before the script is run.
    std::ofstream(hung) << "#!/bin/sh\nif [ \"$2\" = concat ]; then exit 1; fi\ntouch '" << encoding.string()
                        << "'\nexec sleep 3600\n";
    fs::permissions(hung, fs::perms(0755));
    // The short drain bound keeps the stop from waiting long for an encode that will not finish.
    RecordingSaver saver({.drain_bound = 100ms, .ffmpeg = [hung] { return std::optional<fs::path>(hung); }, .bus = &bus});
    saver.set_meeting_name("m");
    auto tx = saver.start(true, rec.path());
    ASSERT_TRUE(tx.has_value());
    feed(*tx, static_cast<int>(CHECKPOINT_SECONDS) + 1);  // past the first checkpoint
    for (int i = 0; i < 600 && !fs::exists(encoding); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(encoding)) << "the checkpoint encode never started";
    // The save's limit has passed by the time the save gets to wait for the encode.
    runtime::CancelFlag cancel;
    cancel.cancel();
    log::Capture logs;
    auto saved = saver.stop_and_save(1.0, cancel);
    // The error below reads the same as for a cancelled join; this log line shows that the cancel
    // ended the encode.
    EXPECT_TRUE(logs.contains("Save cancelled while a checkpoint was being encoded; ending the encode"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "Failed to finalize audio: cancelled");
}

}  // namespace
}  // namespace ql::persistence
