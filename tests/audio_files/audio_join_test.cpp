/*
 * Checks how several audio files become one: the ffmpeg command line that is built, the errors
 * that come back, and the sound of the joined result. The fixture's tests pass in a scripted
 * ffmpeg that records its arguments and can be told to fail or to leave no output, so the join
 * itself is judged by text. The last test runs the system ffmpeg and compares decoded samples.
 * Recorded calls and the script's mode last for the whole test, so they are cleared or set before
 * the joins that depend on them.
 */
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

// A failed ffmpeg's reason reaches the user as one line, not its whole standard error.
TEST(AudioJoin, FfmpegReasonIsItsLastLine) {
    // The first case ends in blank lines, one of them only spaces, so the line wanted is the last
    // one with text in it. Line ends and blanks alone give an empty string. A 500-character line
    // comes back as an ellipsis and 300 characters, which keeps the message short.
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
    // Declared first because the next two members are built from its path, and members are
    // initialised in declaration order.
    test::TempDir dir{"ql-join"};
    test::ScriptedFfmpeg ffmpeg{dir / "bin"};
    fs::path out = dir / "merged" / "audio.mp4";
    void SetUp() override {
        fs::create_directories(dir / "merged");
        // a and b share rate and channel count while c is a mono MP3, so a+b is a join of like
        // inputs and a+c one of unlike inputs.
        ASSERT_TRUE(test::make_tone(dir / "a.m4a", 1.0, 44100, 2));
        ASSERT_TRUE(test::make_tone(dir / "b.m4a", 0.5, 44100, 2));
        ASSERT_TRUE(test::make_tone(dir / "c.mp3", 0.5, 44100, 1));
    }
};

TEST_F(AudioJoinRuns, MissingInputStopsBeforeAnythingIsWritten) {
    auto r = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "gone.m4a"}, out, ffmpeg.locator());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "No such file or directory");
    // No recorded call shows that the missing file was noticed before ffmpeg was started, not read
    // from its output.
    EXPECT_TRUE(ffmpeg.calls().empty());

    auto none = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "b.m4a"}, out, test::no_ffmpeg());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "FFmpeg not found. Please install FFmpeg to merge recordings.");
}

// Inputs of one format are decoded and encoded once like mixed ones: a stream copy would keep
// each one's encoder delay and padding at the join. Inputs of one AAC shape keep it; a stated
// length cuts only its own input.
TEST_F(AudioJoinRuns, EveryJoinIsOneEncodeOfTheDecodedInputs) {
    // Two stereo inputs at 44100 Hz keep that shape; the stereo AAC with the mono MP3 goes to
    // 48000 Hz mono.
    const struct {
        fs::path second;
        const char* format;
        const char* encode;
    } cases[] = {
        {dir / "b.m4a", "aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo", "-ar 44100 -ac 2"},
        {dir / "c.mp3", "aresample=48000,aformat=sample_fmts=fltp:channel_layouts=mono", "-ar 48000 -ac 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second.string());
        ffmpeg.clear_calls();
        // Only the first input states a length: 44100 samples, which becomes end_sample=44100 in
        // its filter chain. The second states none and gets no atrim.
        auto r = concat_audio_with_ffmpeg({{dir / "a.m4a", 44100}, c.second}, out, ffmpeg.locator());
        ASSERT_TRUE(r.has_value()) << r.error().message;
        const auto calls = ffmpeg.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], "-i " + (dir / "a.m4a").string() + " -i " + c.second.string() +
                                " -filter_complex [0:a:0]atrim=end_sample=44100,asetpts=N/SR/TB," + c.format +
                                "[a0];[1:a:0]asetpts=N/SR/TB," + c.format +
                                "[a1];[a0][a1]concat=n=2:v=0:a=1[joined] -map [joined] -c:a aac -b:a 192k "
                                "-profile:a aac_low " + c.encode + " -y " + out.string());
    }

    ffmpeg.clear_calls();
    ffmpeg.set_mode("fail");
    auto failed = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "c.mp3"}, out, ffmpeg.locator());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "FFmpeg concat failed: Invalid data found when processing input");

    ffmpeg.set_mode("empty");
    // The joins above succeeded with this same output path, and a file left there would hide that
    // this run wrote none.
    fs::remove(out);
    auto missing = concat_audio_with_ffmpeg({dir / "a.m4a", dir / "c.mp3"}, out, ffmpeg.locator());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Merged audio file was not created: " + out.string());
}

// Two recordings' audio, each as the recorder writes it (AAC in MP4, its encoder delay skipped
// by its edit list): the merged file starts with the first one's audio, not its delay.
TEST(AudioJoinReal, TheFirstRecordingStartsTheMergedAudio) {
    test::TempDir dir{"ql-join-real"};
    // 144500 samples are 141 AAC frames of 1024 and 116 samples more, so the first recording ends
    // in a padded frame right at the join.
    const auto first = test::sine(3 * 48000 + 500);
    const auto second = test::sine(2 * 48000, 440.0, first.size());
    ASSERT_TRUE(persistence::encode_audio(first, 48000, 1, dir / "a.mp4", {.ffmpeg = test::system_ffmpeg()}));
    ASSERT_TRUE(persistence::encode_audio(second, 48000, 1, dir / "b.mp4", {.ffmpeg = test::system_ffmpeg()}));
    const auto out = dir / "audio.mp4";
    auto r = concat_audio_with_ffmpeg({dir / "a.mp4", dir / "b.mp4"}, out, test::system_ffmpeg());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto decoded = test::decode_mono(out);
    ASSERT_TRUE(decoded.has_value());
    // A lower bound only: padding at the end may add samples, but none of the two recordings' may
    // be lost.
    ASSERT_GE(decoded->size(), first.size() + second.size());
    const auto unlike = test::windows_unlike(*decoded, first);
    EXPECT_TRUE(unlike.empty()) << unlike.size() << " windows of the first recording differ";
    EXPECT_NEAR(test::container_seconds(out), double(decoded->size()) / test::CONTINUITY_RATE, 0.05);
}

}  // namespace
}  // namespace ql::audio_files
