#include "audio_files/audio_join.h"

#include <gtest/gtest.h>

#include "audio_files/ffmpeg_preconversion.h"
#include "audio_fixture.h"
#include "common/log.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "support/audio_continuity.h"
#include "support/temp_home.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;

TEST(AudioJoin, ListLines) {
    auto line = merge_list_line("/data/O'Brien/a.m4a");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "file '/data/O'\\''Brien/a.m4a'\n");
    for (const char* bad : {"/data/a\nfile '/etc/passwd'.m4a", "/data/a\r.m4a"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(merge_list_line(bad).has_value());
    }
}

// A failed ffmpeg's reason reaches the user as one line, not its whole standard error.
TEST(AudioJoin, FfmpegReasonIsItsLastLine) {
    const struct {
        std::string err;
        std::string line;
    } cases[] = {
        {"ffmpeg version 5.1\n  built with gcc\n[aac @ 0x1] Qavg: 1.0\n"
         "Error writing trailer of /m/audio.mp4: No space left on device\n\n  \n",
         "Error writing trailer of /m/audio.mp4: No space left on device"},
        {"one line without end", "one line without end"},
        {"\r\n  \n", ""},
        {"", ""},
        {"a\n" + std::string(500, 'x') + "\n", "…" + std::string(300, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(last_line(c.err), c.line);
    }
}

struct AudioJoinRuns : ::testing::Test {
    test::TempDir dir{"ql-join"};
    test::ScriptedFfmpeg ffmpeg{dir / "bin"};
    fs::path out = dir / "merged" / "audio.mp4";
    void SetUp() override {
        fs::create_directories(dir / "merged");
        ASSERT_TRUE(test::make_tone(dir / "a.m4a", 1.0, 44100, 2));
        ASSERT_TRUE(test::make_tone(dir / "b.m4a", 0.5, 44100, 2));
        ASSERT_TRUE(test::make_tone(dir / "c.mp3", 0.5, 44100, 1));
    }
    std::string list_arg() const { return (dir / "merged" / ".merge_concat_list.txt").string(); }
};

TEST_F(AudioJoinRuns, MissingInputStopsBeforeAnythingIsWritten) {
    auto r = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "gone.m4a"}, out, ffmpeg.locator());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "No such file or directory");
    EXPECT_FALSE(fs::exists(list_arg()));
    EXPECT_TRUE(ffmpeg.calls().empty());

    auto none = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "b.m4a"}, out, test::no_ffmpeg());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "FFmpeg not found. Please install FFmpeg to merge recordings.");
}

TEST_F(AudioJoinRuns, FailedCopyRunIsFollowedByTheReencode) {
    ffmpeg.set_mode("copyfail");
    log::Capture logs;
    auto r = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "b.m4a"}, out, ffmpeg.locator());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto calls = ffmpeg.calls();
    ASSERT_EQ(calls.size(), 2u);
    const std::string head = "-f concat -safe 0 -i " + list_arg();
    // a.m4a's encoder delay (1024 samples at 44.1 kHz) stays skipped in the output.
    EXPECT_EQ(calls[0], "-itsoffset -0.023220 " + head + " -c copy -avoid_negative_ts disabled -y " + out.string());
    EXPECT_EQ(calls[1], head + " -c:a aac -b:a 128k -ar 48000 -ac 1 -y " + out.string());
    EXPECT_TRUE(logs.contains("FFmpeg concat stream-copy failed, falling back to re-encode: copy refused"));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_FALSE(fs::exists(list_arg()));
}

TEST_F(AudioJoinRuns, MismatchedInputsAreNeverStreamCopied) {
    EXPECT_TRUE(can_stream_copy({dir / "a.m4a", dir / "b.m4a"}));
    EXPECT_FALSE(can_stream_copy({dir / "a.m4a", dir / "c.mp3"}));
    auto r = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "c.mp3"}, out, ffmpeg.locator());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto calls = ffmpeg.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("-c:a aac"), std::string::npos);

    ffmpeg.clear_calls();
    ffmpeg.set_mode("fail");
    auto failed = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "c.mp3"}, out, ffmpeg.locator());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "FFmpeg concat failed: Invalid data found when processing input");
    EXPECT_FALSE(fs::exists(list_arg()));

    ffmpeg.set_mode("empty");
    fs::remove(out);
    auto missing = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "c.mp3"}, out, ffmpeg.locator());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Merged audio file was not created: " + out.string());
}

// Two recordings' audio, each as the recorder writes it (AAC in MP4, its encoder delay skipped
// by its edit list): the merged file starts with the first one's audio, not its delay.
TEST(AudioJoinReal, TheFirstRecordingStartsTheMergedAudio) {
    test::TempDir dir{"ql-join-real"};
    const auto first = test::sine(3 * 48000 + 500);
    const auto second = test::sine(2 * 48000, 440.0, first.size());
    ASSERT_TRUE(persistence::encode_audio(first, 48000, 1, dir / "a.mp4", {.ffmpeg = test::system_ffmpeg()}));
    ASSERT_TRUE(persistence::encode_audio(second, 48000, 1, dir / "b.mp4", {.ffmpeg = test::system_ffmpeg()}));
    const auto out = dir / "audio.mp4";
    auto r = concat_audio_with_ffmpeg({dir / "a.mp4", dir / "b.mp4"}, out, test::system_ffmpeg());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto decoded = test::decode_mono(out);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_GE(decoded->size(), first.size() + second.size());
    const auto unlike = test::windows_unlike(*decoded, first);
    EXPECT_TRUE(unlike.empty()) << unlike.size() << " windows of the first recording differ";
    EXPECT_NEAR(test::container_seconds(out), double(decoded->size()) / test::CONTINUITY_RATE, 0.05);
}

}  // namespace
}  // namespace ql::audio_files
