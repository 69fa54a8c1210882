/*
 * Generates small media files with the real ffmpeg, asks for their duration and compares the
 * answer with a known length, with ffprobe's reading or with an expected error message. The inputs
 * fall into containers that state a length, containers whose audio track has none, and files that
 * must be refused. Both tools are run from /usr/bin, so the tests depend on them being installed
 * there.
 */
#include "persistence/ffmpeg/audio_duration.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/process/child_process.h"
#include "support/temp_home.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;

// Files made by the real ffmpeg from its own test source.
bool make(const fs::path& out, std::vector<std::string> extra) {
    std::vector<std::string> args{"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2.5"};
    // The extra arguments land after the sine input and before the output path, so they act as
    // output options or, when they hold another -i, add a second input.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.string());
    auto r = platform::process::run_child({"/usr/bin/ffmpeg", args});
    return r && r->success();
}

TEST(AudioDuration, FromHeaders) {
    ql::test::TempDir dir("ql-duration");
    for (const char* name : {"a.wav", "a.mp4", "a.m4a"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(make(dir / name, {}));
        auto d = persistence::get_audio_duration((dir / name).string());
        ASSERT_TRUE(d.has_value()) << d.error().message;
        // AAC is coded in frames of 1024 samples, about 23 ms at 44.1 kHz, so an encoded length
        // need not be exactly 2.5 s.
        EXPECT_NEAR(*d, 2.5, 0.03);
    }
}

// What ffprobe says of the container's length, in seconds; negative when it cannot tell.
double ffprobe_seconds(const fs::path& file) {
    auto r = platform::process::run_child({"/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                                 "default=noprint_wrappers=1:nokey=1", file.string()}});
    if (!r || !r->success()) return -1.0;
    try {
        // stod ignores the newline after the number and throws when the output holds no number,
        // which the handler turns into -1.
        return std::stod(r->out);
    } catch (const std::exception&) {
        return -1.0;
    }
}

// Containers whose audio track carries no length of its own: the container's length, or the
// length read from the packets, instead of none.
TEST(AudioDuration, WithoutATrackLength) {
    ql::test::TempDir dir("ql-duration-untimed");
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"a.webm", {}},
        {"a.mkv", {}},  // Matroska holding audio alone
        {"a.aac", {"-f", "adts"}},
        {"a.mp3", {"-write_xing", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(make(dir / c.name, c.extra));
        const double expected = ffprobe_seconds(dir / c.name);
        // Also stops on the -1 of a failed ffprobe, so the measured length is never compared with
        // a meaningless value.
        ASSERT_GT(expected, 2.0);
        auto d = persistence::get_audio_duration((dir / c.name).string());
        ASSERT_TRUE(d.has_value()) << d.error().message;
        EXPECT_NEAR(*d, expected, 0.1);
    }
}

TEST(AudioDuration, Errors) {
    ql::test::TempDir dir("ql-duration-errors");
    std::ofstream(dir / "notes.txt") << "not audio at all";
    std::ofstream(dir / "empty.mp4") << "";
    // Input 0 is the sine and input 1 the black picture; mapping only 1:v leaves the sine out,
    // giving a valid file without an audio track.
    ASSERT_TRUE(make(dir / "video.mp4", {"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1", "-map", "1:v", "-c:v", "mpeg4"}));
    // A container the decoder does not accept, whatever it holds.
    ASSERT_TRUE(make(dir / "audio.nut", {"-f", "nut"}));

    struct Case {
        fs::path path;
        const char* prefix;
    };
    const Case cases[] = {
        {dir / "missing.mp4", "Failed to open audio file: No such file or directory"},
        {dir / "notes.txt", "Failed to probe audio format: "},
        {dir / "empty.mp4", "Failed to probe audio format: "},
        {dir / "video.mp4", "No audio track found in file"},
        {dir / "audio.nut", "Failed to probe audio format: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto d = persistence::get_audio_duration(c.path.string());
        ASSERT_FALSE(d.has_value());
        EXPECT_TRUE(d.error().message.starts_with(c.prefix)) << d.error().message;
    }
}

}  // namespace
}  // namespace ql::persistence
