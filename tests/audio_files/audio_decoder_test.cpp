/*
 * Writes audio files into temporary folders, decodes them and compares samples, rate, channels,
 * length and error text with known values. WAV input is built byte by byte, so its samples can be
 * checked exactly; other formats come from the real ffmpeg. Where a conversion has to run first, a
 * scripted ffmpeg logs its calls and fails on demand, which lets the tests tell direct decoding
 * from conversion and look for temporary files left behind.
 */
#include "audio_files/audio_decoder.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "persistence/ffmpeg/audio_duration.h"
#include "audio_fixture.h"
#include "common/log.h"
#include "support/temp_home.h"
#include "wav_bytes.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::size_t leftover_temp_files(const fs::path& dir) {
    std::size_t n = 0;
    // Looks at the top level of the folder only and goes by the name prefix, so other files there
    // don't count.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".quorumlane_decode_")) ++n;
    return n;
}

TEST(AudioDecoder, EverySampleFormatIsScaledToFullScale) {
    TempDir dir("ql-decode-formats");
    struct Case {
        const char* name;
        // The WAV format tag: 1 is integer PCM, 3 is IEEE float.
        std::uint16_t tag, bits;
        std::string data;
        std::vector<float> expected;
    };
    // Integers are divided by half their range, so the lowest value gives exactly -1 and the
    // highest falls just short of 1: for u8, (255 - 128) / 128 = 127/128, and for s16, 16384 /
    // 32768 = 0.5. Float input is passed on without clamping, which is why -2.0 and 3.0 survive.
    // The u8 string states its length because its first byte is a NUL.
    const Case cases[] = {
        {"u8", 1, 8, std::string("\x00\x80\xff", 3), {-1.0f, 0.0f, 127.0f / 128.0f}},
        {"s16", 1, 16, test::raw_bytes<std::int16_t>({-32768, 0, 16384}), {-1.0f, 0.0f, 0.5f}},
        {"s24", 1, 24, test::s24_bytes({-8388608, 4194304, 1}), {-1.0f, 0.5f, 1.0f / 8388608.0f}},
        {"s32", 1, 32, test::raw_bytes<std::int32_t>({INT32_MIN, 1 << 30, 1}), {-1.0f, 0.5f, 0x1p-31f}},
        {"f32", 3, 32, test::raw_bytes<float>({0.25f, -2.0f, 1e-9f}), {0.25f, -2.0f, 1e-9f}},
        {"f64", 3, 64, test::raw_bytes<double>({0.1, -0.75, 3.0}), {0.1f, -0.75f, 3.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".wav");
        test::write_wav(path, c.tag, c.bits, 1, 8000, c.data);
        auto d = decode_audio_file(path.string());
        ASSERT_TRUE(d.has_value()) << d.error().message;
        EXPECT_EQ(d->samples, c.expected);
        EXPECT_EQ(d->sample_rate, 8000u);
        EXPECT_EQ(d->channels, 1);
    }
}

TEST(AudioDecoder, StereoFramesGiveTheDuration) {
    TempDir dir("ql-decode-stereo");
    // 44100 frames of 2 channels at 2 bytes make 176400 bytes, hence 88200 samples. The duration
    // has to divide by the channel count as well as the rate: 88200 / 2 / 44100 = 1.0.
    test::write_wav(dir / "s.wav", 1, 16, 2, 44100, std::string(44100 * 2 * 2, '\0'));
    auto d = decode_audio_file((dir / "s.wav").string());
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_EQ(d->samples.size(), 88200u);
    EXPECT_EQ(d->channels, 2);
    EXPECT_DOUBLE_EQ(d->duration_seconds, 1.0);
}

TEST(AudioDecoder, CompressedFormatsDecodeDirectly) {
    TempDir dir("ql-decode-direct");
    TempDir temp("ql-decode-direct-tmp");
    // With no mode set this script passes its arguments on to the real ffmpeg, so a needless
    // conversion would still succeed. The empty call log at the end is what proves that none ran;
    // make_tone calls the system ffmpeg and leaves no trace in it.
    test::ScriptedFfmpeg ffmpeg(dir / "bin");
    for (const char* name : {"t.m4a", "t.mp3", "t.ogg", "t.flac", "t.MP4"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(test::make_tone(dir / name, 1.5, 44100, 2));
        auto d = decode_audio_file((dir / name).string(), {.ffmpeg = ffmpeg.locator(), .temp_dir = temp.path()});
        ASSERT_TRUE(d.has_value()) << d.error().message;
        EXPECT_EQ(d->sample_rate, 44100u);
        EXPECT_EQ(d->channels, 2);
        // Lossy codecs work in whole frames, so the decoded length can differ slightly from the
        // length asked for.
        EXPECT_NEAR(d->duration_seconds, 1.5, 0.06);
    }
    EXPECT_TRUE(ffmpeg.calls().empty());
}

// Decoders that give planar float buffers (AAC, MP3, Vorbis, Opus) must come out sample for
// sample as ffmpeg's own conversion to interleaved float gives them, in mono and in stereo.
TEST(AudioDecoder, PlanarDecodersMatchFfmpegsInterleavedFloat) {
    TempDir dir("ql-decode-planar");
    struct Case {
        const char* file;
        int channels;
    };
    const Case cases[] = {{"mono.m4a", 1}, {"stereo.m4a", 2}, {"stereo.mp3", 2}, {"stereo.ogg", 2}, {"stereo.opus", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = dir / c.file;
        ASSERT_TRUE(test::make_tone(file, 3.0, 48000, c.channels));
        const auto raw = dir / (std::string(c.file) + ".f32");
        // Headerless 32-bit little-endian floats, which can be copied straight into a float vector
        // on a little-endian machine.
        ASSERT_TRUE(test::ffmpeg_make(raw, {"-i", file.string(), "-f", "f32le", "-c:a", "pcm_f32le"}));
        const std::string bytes = test::read_text(raw);
        std::vector<float> expected(bytes.size() / sizeof(float));
        std::memcpy(expected.data(), bytes.data(), expected.size() * sizeof(float));

        auto d = decode_audio_file(file.string());
        ASSERT_TRUE(d.has_value()) << d.error().message;
        EXPECT_EQ(d->channels, c.channels);
        // The sizes are compared first, so a missing or extra stretch of samples is reported as a
        // count and not as a bare mismatch.
        ASSERT_EQ(d->samples.size(), expected.size());
        EXPECT_TRUE(d->samples == expected);
    }
}

TEST(AudioDecoder, PreconversionFailuresLeaveNoTemporaryFile) {
    TempDir dir("ql-decode-preconvert");
    TempDir temp("ql-decode-preconvert-tmp");
    // The upper-case extension comes back unchanged in the "not found" message, while the file
    // still takes the conversion path.
    ASSERT_TRUE(test::make_tone(dir / "meeting.WEBM", 1.0, 48000, 1, {"-c:a", "libopus"}));
    test::ScriptedFfmpeg scripted(dir / "bin");

    struct Case {
        const char* mode;  // nullptr: no ffmpeg at all
        const char* message;
    };
    // A run ended by SIGKILL is reported as a shell would, 128 + 9 = 137. In "empty" mode the
    // program exits 0 without writing anything, so a zero exit code alone doesn't count as
    // success.
    const Case cases[] = {
        {nullptr,
         "FFmpeg not found. FFmpeg is required to decode .WEBM files. It will be downloaded automatically on next "
         "launch, or install it manually."},
        {"fail", "FFmpeg conversion failed with exit code: 1. The file may be corrupted or in an unsupported format."},
        {"kill", "FFmpeg conversion failed with exit code: 137. The file may be corrupted or in an unsupported format."},
        {"empty", "FFmpeg produced an empty output file. The input may contain no audio."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "absent");
        if (c.mode) scripted.set_mode(c.mode);
        log::Capture logs;
        auto d = decode_audio_file((dir / "meeting.WEBM").string(),
                                   {.ffmpeg = c.mode ? scripted.locator() : test::no_ffmpeg(), .temp_dir = temp.path()});
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().message, c.message);
        EXPECT_EQ(leftover_temp_files(temp.path()), 0u);
        // ffmpeg's own complaint goes to the log, while the returned error carries just the exit
        // code.
        if (c.mode && std::string(c.mode) == "fail") {
            EXPECT_TRUE(logs.contains(
                "FFmpeg conversion failed (exit code: 1): Invalid data found when processing input"));
        }
    }

    // The script has no case for "real", so it falls through to the system ffmpeg. The temporary
    // file has to be gone after a success too.
    scripted.set_mode("real");
    auto d = decode_audio_file((dir / "meeting.WEBM").string(), {.ffmpeg = scripted.locator(), .temp_dir = temp.path()});
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_NEAR(d->duration_seconds, 1.0, 0.05);
    EXPECT_EQ(leftover_temp_files(temp.path()), 0u);
    // Every path handed to ffmpeg is absolute.
    const auto call = scripted.calls().back();
    // The log joins arguments with spaces, so one search pins their order as well as their values.
    // The output name is matched up to its fixed prefix, since the rest isn't known here.
    EXPECT_NE(call.find("-i " + (dir / "meeting.WEBM").string() + " -vn -acodec pcm_s16le -y " +
                        temp.path().string() + "/.quorumlane_decode_"),
              std::string::npos)
        << call;
}

TEST(AudioDecoder, VideoTrackBeforeAudioIsSkipped) {
    TempDir dir("ql-decode-video");
    // The maps put video at stream 0 and audio at stream 1, so taking the first stream would fail.
    // The 22050 Hz rate identifies the audio track in the result.
    ASSERT_TRUE(test::ffmpeg_make(dir / "v.mp4", {"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1", "-f", "lavfi",
                                                  "-i", "sine=sample_rate=22050:duration=1", "-map", "0:v", "-map",
                                                  "1:a", "-c:v", "mpeg4", "-c:a", "aac"}));
    auto seconds = persistence::get_audio_duration((dir / "v.mp4").string());
    ASSERT_TRUE(seconds.has_value()) << seconds.error().message;
    EXPECT_NEAR(*seconds, 1.0, 0.05);
    auto d = decode_audio_file((dir / "v.mp4").string());
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_EQ(d->sample_rate, 22050u);
}

TEST(AudioDecoder, NoLengthInTheHeaderStillDecodes) {
    TempDir dir("ql-decode-nolength");
    // Leaves out the Xing header, which is where an MP3 would state its frame count.
    ASSERT_TRUE(test::make_tone(dir / "cbr.mp3", 2.0, 44100, 1, {"-write_xing", "0"}));
    // No length in the headers: the duration comes from reading the stream.
    auto seconds = persistence::get_audio_duration((dir / "cbr.mp3").string());
    ASSERT_TRUE(seconds.has_value()) << seconds.error().message;
    EXPECT_NEAR(*seconds, 2.0, 0.1);
    auto d = decode_audio_file((dir / "cbr.mp3").string());
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_NEAR(d->duration_seconds, 2.0, 0.06);
}

TEST(AudioDecoder, OneCorruptPacketCostsOnePacket) {
    TempDir dir("ql-decode-corrupt");
    ASSERT_TRUE(test::make_tone(dir / "a.m4a", 3.0, 44100, 1, {"-c:a", "aac"}));
    // Where the 61st packet lies.
    auto probe = platform::process::run_child({"/usr/bin/ffprobe",
                                               {"-v", "error", "-select_streams", "a", "-show_entries",
                                                "packet=pos,size", "-of", "csv=p=0", (dir / "a.m4a").string()}});
    ASSERT_TRUE(probe && probe->success());
    std::istringstream lines(probe->out);
    std::string line;
    // Leaves the 61st line in `line`; the earlier ones are overwritten.
    for (int i = 0; i < 61; ++i) std::getline(lines, line);
    const auto comma = line.find(',');
    // ffprobe prints the fields in its own order, so size comes before pos although the request
    // names pos first.
    const std::size_t size = std::stoul(line.substr(0, comma)), pos = std::stoul(line.substr(comma + 1));
    std::string bytes = test::read_text(dir / "a.m4a");
    // A fixed seed gives the same damage on each run. The bytes are taken from bits 16 to 23,
    // because the low bits of this kind of generator repeat quickly.
    std::uint32_t x = 7;
    for (std::size_t i = pos; i < pos + size; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        // Overwriting in place keeps the file length, so the offsets stored in the container still
        // point at the right packets.
        bytes[i] = static_cast<char>((x >> 16) & 0xFF);
    }
    std::ofstream(dir / "c.m4a", std::ios::binary) << bytes;

    // The intact file is decoded before the capture starts, so nothing it logs enters the warning
    // count.
    auto whole = decode_audio_file((dir / "a.m4a").string());
    log::Capture logs;
    auto damaged = decode_audio_file((dir / "c.m4a").string());
    ASSERT_TRUE(whole.has_value() && damaged.has_value());
    // An AAC packet here holds 1024 samples per channel and the tone is mono, so a difference of
    // 1024 is exactly one packet. Decoding carried on after it.
    EXPECT_EQ(whole->samples.size() - damaged->samples.size(), 1024u);
    std::size_t warnings = 0;
    for (const auto& l : logs.lines()) warnings += l.level == log::Level::Warn;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(logs.contains("Error decoding packet: Invalid data found when processing input"));
}

TEST(AudioDecoder, OpenAndContentErrors) {
    TempDir dir("ql-decode-errors");
    // Three ways to fail after the path is found: text under an audio extension, a folder under
    // one, and a valid WAV header with no samples behind it.
    std::ofstream(dir / "notes.mp3") << "not audio at all";
    fs::create_directory(dir / "folder.wav");
    test::write_wav(dir / "empty.wav", 1, 16, 1, 8000, "");
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {dir / "missing.wav", "Failed to open audio file '" + (dir / "missing.wav").string() + "': No such file or directory"},
        {dir / "folder.wav", "Failed to open audio file '" + (dir / "folder.wav").string() + "': Is a directory"},
        {dir / "notes.mp3", "Failed to probe audio format: "},
        {dir / "empty.wav", "No audio samples decoded from file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto d = decode_audio_file(c.path.string());
        ASSERT_FALSE(d.has_value());
        // Compares the start only, because the probe message goes on with a reason that the table
        // leaves out.
        EXPECT_TRUE(d.error().message.starts_with(c.message)) << d.error().message;
    }
}

}  // namespace
}  // namespace ql::audio_files
