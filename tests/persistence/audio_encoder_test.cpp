/*
 * Follows sample blocks through the encoder, from the argument list to the finished file. The
 * ffmpeg program is supplied by a locator callback, which lets the tests count searches, find
 * nothing, or substitute a fake, a shell script or the real program. Failures are told apart by
 * their messages, and the real encode is checked with ffprobe and with the duration reader.
 */
#include "persistence/ffmpeg/audio_encoder.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "persistence/ffmpeg/audio_duration.h"
#include "fake_ffmpeg.h"
#include "platform/process/child_process.h"
#include "support/temp_home.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;

// Gives n samples of a 440 Hz sine peaking at 0.3; the length in seconds is n / rate, so 480
// samples at 48000 last 10 ms.
std::vector<float> tone(std::size_t n, std::uint32_t rate) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.3f * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate);
    return v;
}

TEST(EncodeAudio, ArgumentsInOrder) {
    // ffmpeg applies options to the file that follows them: the format, rate and channel count
    // before -i describe the raw floats on stdin, while the later ones shape the output.
    EXPECT_EQ(encode_arguments(48000, 1, "/m/.checkpoints/audio_chunk_000.mp4.part"),
              (std::vector<std::string>{"-f", "f32le", "-ar", "48000", "-ac", "1", "-i", "pipe:0", "-c:a", "aac",
                                        "-b:a", "192k", "-profile:a", "aac_low", "-movflags", "+faststart", "-f",
                                        "mp4", "/m/.checkpoints/audio_chunk_000.mp4.part"}));
    EXPECT_EQ(output_argument("/m/x.mp4"), "/m/x.mp4");
    EXPECT_EQ(output_argument("x.mp4"), "x.mp4");
}

TEST(EncodeAudio, Failures) {
    ql::test::TempDir dir("ql-encode");
    int searches = 0;
    auto counting_none = [&] {
        ++searches;
        return std::optional<fs::path>();
    };
    auto empty = encode_audio({}, 48000, 1, dir / "a.mp4", {.ffmpeg = counting_none});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "No audio data provided for encoding");
    EXPECT_EQ(searches, 0) << "an empty block never starts the search";

    const auto samples = tone(480, 48000);
    auto missing = encode_audio(samples, 48000, 1, dir / "a.mp4", {.ffmpeg = counting_none});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "FFmpeg not found. Please install FFmpeg to save recordings.");

    ql::test::FakeFfmpeg fake(dir / "bin");
    fake.set_failing(true);
    auto failed = encode_audio(samples, 48000, 1, dir / "a.mp4", {.ffmpeg = fake.locator()});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "FFmpeg process failed with status: exit code: 1");

    // Here the locator does return a path, but no program exists there, so the failure comes from
    // starting the process and not from the search.
    auto no_spawn = encode_audio(samples, 48000, 1, dir / "a.mp4",
                                 {.ffmpeg = [&] { return std::optional<fs::path>(dir / "nothing"); }});
    ASSERT_FALSE(no_spawn.has_value());
    EXPECT_TRUE(no_spawn.error().message.starts_with("Failed to spawn FFmpeg process")) << no_spawn.error().message;
}

TEST(EncodeAudio, ChattyEncoderDoesNotStall) {
    ql::test::TempDir dir("ql-encode-chatty");
    const auto program = dir / "ffmpeg";
    // The script writes 1 MiB to stderr before it reads any input, then copies stdin to its last
    // argument. A caller that sent all samples before draining stderr would block forever, each
    // side waiting on a full pipe.
    std::ofstream(program) << "#!/bin/sh\nhead -c 1048576 /dev/zero >&2\nfor last; do :; done\ncat > \"$last\"\n";
    fs::permissions(program, fs::perms(0755));
    const auto samples = tone(48000 * 10, 48000);  // 1.9 MB, more than a pipe holds
    auto ok = encode_audio(samples, 48000, 1, dir / "out.raw",
                           {.ffmpeg = [&] { return std::optional<fs::path>(program); }});
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    // 480000 samples of 4 bytes make 1920000 bytes, so an equal size means no input was lost.
    EXPECT_EQ(fs::file_size(dir / "out.raw"), samples.size() * sizeof(float));
}

TEST(EncodeAudio, RealEncodeIsAacAt48kMono) {
    ql::test::TempDir dir("ql-encode-real");
    const auto out = dir / "one.mp4";
    ASSERT_TRUE(encode_audio(tone(48000, 48000), 48000, 1, out, {.ffmpeg = ql::test::real_ffmpeg()}).has_value());
    auto probe = platform::process::run_child(
        {"/usr/bin/ffprobe",
         {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", out.string()}});
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->out, "aac,48000,1\n");
    auto duration = persistence::get_audio_duration(out.string());
    ASSERT_TRUE(duration.has_value()) << duration.error().message;
    EXPECT_NEAR(*duration, 1.0, 0.05);
}

}  // namespace
}  // namespace ql::persistence
