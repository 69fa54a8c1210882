/*
 * Drives IncrementalAudioSaver, which buffers float samples, encodes them into numbered files
 * under .checkpoints each time a threshold of samples is reached, and joins those files into
 * audio.mp4. Blocks go in through add_chunk; the tests then read the files, the buffer's counts
 * and the log to account for the samples fed. The .checkpoints folder has to exist before create
 * is called, which the Folder helper sees to. A fake ffmpeg with its own file check covers
 * contents, counts and failures, and one test runs the real encoder and join. Finalize comes last,
 * since a successful one removes the checkpoints.
 */
#include "persistence/incremental_audio_saver.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "persistence/ffmpeg/audio_duration.h"
#include "common/log.h"
#include "fake_ffmpeg.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;

// The member order matters: `meeting` is built from `dir`, and members are initialized in the
// order they are declared.
struct Folder {
    explicit Folder(const char* name = "Rec_2025") : dir("ql-incremental"), meeting(dir / name) {
        fs::create_directories(meeting / ".checkpoints");
    }
    ql::test::TempDir dir;
    fs::path meeting;
};

TEST(IncrementalAudioSaver, NamesAndListLines) {
    // Numbers are padded to at least three digits, so 1000 gets four. From there on a sort by name
    // no longer follows the recording order: audio_chunk_1000 sorts before audio_chunk_999.
    EXPECT_EQ(checkpoint_file_name(0), "audio_chunk_000.mp4");
    EXPECT_EQ(checkpoint_file_name(7), "audio_chunk_007.mp4");
    EXPECT_EQ(checkpoint_file_name(999), "audio_chunk_999.mp4");
    EXPECT_EQ(checkpoint_file_name(1000), "audio_chunk_1000.mp4");

    EXPECT_EQ(*concat_list_line("/r/O'Brien_1/.checkpoints/audio_chunk_000.mp4"),
              "file '/r/O'\\''Brien_1/.checkpoints/audio_chunk_000.mp4'\n");
    // A line break ends an entry in the list, so the first path would be read as two entries. Such
    // a path is refused with an error, not escaped.
    for (const char* bad : {"/r/a\nfile '/etc/passwd'/x.mp4", "/r/a\rb.mp4"}) {
        auto refused = concat_list_line(bad);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().message.starts_with("Checkpoint path holds a line break: "));
    }
}

TEST(IncrementalAudioSaver, CollectsOnlyLowerCaseMp4) {
    ql::test::TempDir dir("ql-collect");
    // The match is on the last extension in its exact case: a.MP4 and d.mp4.part are left out,
    // while notes.mp4 is taken although it is no checkpoint name.
    for (const char* name : {"a.MP4", "b.mp4", "c", "notes.mp4", "d.mp4.part"}) std::ofstream(dir / name) << "";
    std::vector<std::string> names;
    for (const auto& e : collect_mp4_entries(fs::directory_iterator(dir.path()))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.mp4", "notes.mp4"}));
}

TEST(IncrementalAudioSaver, CheckpointAtTheThreshold) {
    Folder f;
    ql::test::FakeFfmpeg fake(f.dir / "bin");
    auto missing = IncrementalAudioSaver::create(f.dir / "nowhere", 48000, fake.locator(), fake.check());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Checkpoints directory does not exist: " + (f.dir / "nowhere/.checkpoints").string());

    auto saver = IncrementalAudioSaver::create(f.meeting, 48000, fake.locator(), fake.check());
    ASSERT_TRUE(saver.has_value());
    EXPECT_EQ(saver->checkpoint_threshold(), 1440000u);
    log::Capture capture;
    std::vector<float> fed(1440000);
    // A ramp makes a wrong cut visible: a shift by one frame moves the values by 1024 mod 1000 =
    // 24 and fails the comparison below, which constant samples would pass.
    for (std::size_t i = 0; i < fed.size(); ++i) fed[i] = float(i % 1000);
    // The threshold is inclusive: 1,439,999 samples run no ffmpeg, and the single sample after
    // them completes 30 s × 48,000 and writes the checkpoint before add_chunk returns.
    ASSERT_TRUE(saver->add_chunk(std::vector<float>(fed.begin(), fed.end() - 1)).has_value());
    EXPECT_EQ(fake.calls(), 0u);
    ASSERT_TRUE(saver->add_chunk({fed.back()}).has_value());
    const auto first = f.meeting / ".checkpoints/audio_chunk_000.mp4";
    ASSERT_TRUE(fs::exists(first));
    // Cut at a frame three frames short of the end (1406 whole frames): the encoder's delay,
    // then the samples up to the cut; the rest waits for the next checkpoint.
    const auto held = ql::test::FakeFfmpeg::frame_samples(ql::test::read_file(first));
    ASSERT_EQ(held.size(), 1024u + 1402u * 1024u);
    EXPECT_TRUE(std::equal(held.begin() + 1024, held.end(), fed.begin()));
    EXPECT_TRUE(capture.contains("Saved checkpoint 1: 29.91s of audio (1435648 samples)"));
    // 4,352 samples stay: the 256 past the last whole frame (1,440,000 - 1,406 × 1,024), the three
    // frames before the end, and one frame more because the encoder's delay takes up the first of
    // the file's 1,403.
    EXPECT_EQ(saver->buffered_samples(), 1440000u - 1435648u);
    EXPECT_EQ(saver->checkpoint_count(), 1u);
}

TEST(IncrementalAudioSaver, FailedCheckpointKeepsEveryBlockAndItsNumber) {
    Folder f;
    ql::test::FakeFfmpeg fake(f.dir / "bin");
    auto saver = IncrementalAudioSaver::create(f.meeting, 1000, fake.locator(), fake.check());  // 30,000-sample threshold
    ASSERT_TRUE(saver.has_value());
    fake.set_failing(true);
    // The error comes back from add_chunk, yet the 30,000 samples stay in the buffer, so a caller
    // must not feed them again.
    auto failed = saver->add_chunk(std::vector<float>(30000, 0.1f));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "FFmpeg process failed with status: exit code: 1");
    EXPECT_EQ(fake.calls(), 1u);

    // No retry on every block: the next attempt waits for another threshold of samples.
    fake.set_failing(false);
    // These 29 blocks bring the buffer to 59,000 samples; the next attempt is due at 60,000, a
    // full threshold after the failed one.
    for (int i = 0; i < 29; ++i) ASSERT_TRUE(saver->add_chunk(std::vector<float>(1000, 0.2f)).has_value());
    EXPECT_EQ(fake.calls(), 1u);
    ASSERT_TRUE(saver->add_chunk(std::vector<float>(1000, 0.3f)).has_value());
    // The failed attempt ended after one run of ffmpeg and a successful one takes two: 1 + 2 = 3.
    EXPECT_EQ(fake.calls(), 3u);

    const auto file = f.meeting / ".checkpoints/audio_chunk_000.mp4";
    ASSERT_TRUE(fs::exists(file));
    const auto held = ql::test::FakeFfmpeg::frame_samples(ql::test::read_file(file));
    ASSERT_EQ(held.size(), 1024u + 54u * 1024u);  // 58 whole frames, cut three short of the end
    EXPECT_EQ(std::count(held.begin() + 1024, held.begin() + 1024 + 30000, 0.1f), 30000)
        << "the failed blocks are in the next checkpoint";
    for (const auto& e : fs::directory_iterator(f.meeting / ".checkpoints"))
        EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// The buffer's room is reused from one checkpoint to the next and given back after a long
// run of failures; each checkpoint is cut at a frame and the next one begins there: the
// checkpoints hold every sample once, in order, and the rest is still buffered.
TEST(IncrementalAudioSaver, CheckpointsHoldEverySampleOnceInOrder) {
    Folder f;
    ql::test::FakeFfmpeg fake(f.dir / "bin");
    auto saver = IncrementalAudioSaver::create(f.meeting, 1000, fake.locator(), fake.check());  // 30,000-sample threshold
    ASSERT_TRUE(saver.has_value());
    std::vector<float> fed;
    auto feed_block = [&] {
        std::vector<float> block(7000);
        // Each sample's value is its index in the whole recording, so a lost, doubled or swapped
        // sample shows. A float holds whole numbers exactly up to 16,777,216, far above the count
        // fed here.
        for (auto& v : block) v = float(fed.size() + (&v - block.data()));
        fed.insert(fed.end(), block.begin(), block.end());
        (void)saver->add_chunk(std::move(block));
    };
    // Loops until the count is reached, so the fake must be succeeding when this is called.
    auto feed_until = [&](std::uint32_t count) {
        while (saver->checkpoint_count() < count) feed_block();
    };
    feed_until(2);
    fake.set_failing(true);  // four thresholds' worth of blocks wait in the buffer
    while (saver->buffered_samples() < 4 * saver->checkpoint_threshold()) feed_block();
    EXPECT_EQ(saver->checkpoint_count(), 2u);
    fake.set_failing(false);
    ASSERT_TRUE(saver->write_held().has_value());
    feed_until(5);
    ASSERT_EQ(saver->checkpoint_count(), 5u);
    std::vector<float> joined;
    for (std::uint32_t n = 0; n < 5; ++n) {
        const auto held =
            ql::test::FakeFfmpeg::frame_samples(ql::test::read_file(f.meeting / ".checkpoints" / checkpoint_file_name(n)));
        joined.insert(joined.end(), held.begin() + (n == 0 ? 1024 : 0), held.end());  // the first holds the delay
    }
    ASSERT_EQ(joined.size() + saver->buffered_samples(), fed.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), fed.begin()));
    EXPECT_EQ(saver->buffered_blocks(), 1u);  // the samples after the last cut
}

TEST(IncrementalAudioSaver, FinalizeFailures) {
    {
        SCOPED_TRACE("nothing ever saved");
        Folder f;
        ql::test::FakeFfmpeg fake(f.dir / "bin");
        auto saver = IncrementalAudioSaver::create(f.meeting, 48000, fake.locator(), fake.check());
        // An empty block is accepted and adds nothing, so finalize has neither a checkpoint nor
        // samples to make one from, and it stops before the list file is written.
        ASSERT_TRUE(saver->add_chunk({}).has_value());
        log::Capture capture;
        auto none = saver->finalize();
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error().message, "No audio checkpoints to merge - recording may have failed");
        EXPECT_TRUE(capture.contains("Attempted to save empty checkpoint, skipping"));
        EXPECT_TRUE(capture.contains("❌ 音频检查点数为 0（无法合并）：buffer 残留 0 块 / 0 采样点（0.00s），阈值 1440000 采样点（30s）"));
        EXPECT_FALSE(fs::exists(f.meeting / ".checkpoints/concat_list.txt"));
    }
    {
        SCOPED_TRACE("a numbered checkpoint is gone");
        Folder f;
        ql::test::FakeFfmpeg fake(f.dir / "bin");
        auto saver = IncrementalAudioSaver::create(f.meeting, 1000, fake.locator(), fake.check());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(saver->add_chunk(std::vector<float>(30000, 0.1f)).has_value());
        ASSERT_EQ(saver->checkpoint_count(), 3u);
        // The gap is in the middle, where joining the files around it would silently drop audio.
        // The error names the missing file and the others stay.
        const auto gone = f.meeting / ".checkpoints/audio_chunk_001.mp4";
        fs::remove(gone);
        auto missing = saver->finalize();
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().message, "Checkpoint file missing: " + gone.string());
        EXPECT_TRUE(fs::exists(f.meeting / ".checkpoints/audio_chunk_002.mp4"));
        EXPECT_FALSE(fs::exists(f.meeting / "audio.mp4"));
    }
    {
        SCOPED_TRACE("ffmpeg fails the join");
        Folder f;
        ql::test::FakeFfmpeg fake(f.dir / "bin");
        auto saver = IncrementalAudioSaver::create(f.meeting, 1000, fake.locator(), fake.check());
        ASSERT_TRUE(saver->add_chunk(std::vector<float>(30000, 0.1f)).has_value());
        // Encoding still works and only the join fails. Neither audio.mp4 nor the half-made
        // .audio.joining.mp4 may be left, and the checkpoint stays so that the audio is not lost.
        fake.set_failing_joins(true);
        auto failed = saver->finalize();
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().message, "FFmpeg concat failed: boom\n");
        EXPECT_TRUE(fs::exists(f.meeting / ".checkpoints/audio_chunk_000.mp4"));
        EXPECT_FALSE(fs::exists(f.meeting / "audio.mp4"));
        EXPECT_FALSE(fs::exists(f.meeting / ".audio.joining.mp4"));
    }
}

// The real encoder and join, in a folder whose name needs the quote escape.
TEST(IncrementalAudioSaver, RealJoinUnderAQuotedFolder) {
    Folder f("O'Brien_2025");
    auto saver = IncrementalAudioSaver::create(f.meeting, 48000, ql::test::real_ffmpeg());
    ASSERT_TRUE(saver.has_value());
    for (int i = 0; i < 35; ++i) ASSERT_TRUE(saver->add_chunk(std::vector<float>(48000, 0.0f)).has_value());
    { std::ofstream(f.meeting / "audio.mp4") << "stale"; }  // replaced
    auto joined = saver->finalize();
    ASSERT_TRUE(joined.has_value()) << joined.error().message;
    EXPECT_EQ(*joined, f.meeting / "audio.mp4");
    EXPECT_FALSE(fs::exists(f.meeting / ".checkpoints"));
    auto duration = persistence::get_audio_duration(joined->string());
    ASSERT_TRUE(duration.has_value()) << duration.error().message;
    EXPECT_NEAR(*duration, 35.0, 0.1);
}

TEST(IncrementalAudioSaver, ListFileQuotesTheFolder) {
    Folder f("O'Brien_2025");
    ql::test::FakeFfmpeg fake(f.dir / "bin");
    auto saver = IncrementalAudioSaver::create(f.meeting, 1000, fake.locator(), fake.check());
    ASSERT_TRUE(saver->add_chunk(std::vector<float>(30000, 0.1f)).has_value());
    // Called instead of finalize, which would remove .checkpoints and the list with it. Samples
    // after the cut are still buffered, so the list has a single line.
    ASSERT_TRUE(saver->merge_checkpoints(f.meeting / "audio.mp4").has_value());
    // The list holds resolved paths; without canonical here, a temporary folder reached through a
    // symbolic link would not match.
    const auto canonical = fs::canonical(f.meeting / ".checkpoints/audio_chunk_000.mp4").string();
    std::string escaped;
    for (char c : canonical) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
    EXPECT_EQ(test::read_file(f.meeting / ".checkpoints/concat_list.txt"), "file '" + escaped + "'\n");
    EXPECT_NE(escaped.find("O'\\''Brien"), std::string::npos);
}

}  // namespace
}  // namespace ql::persistence
