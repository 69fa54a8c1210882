/*
 * Fills a fresh folder with named files for each case and checks which one is picked as the
 * recording's audio. The names cover the order of preference, the fallback scan by extension and
 * the hidden halves of unfinished joins.
 */
#include "audio_files/audio_file_lookup.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;

TEST(AudioFileLookup, KnownNamesFirstThenAnyAudioExtension) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* expected;  // nullptr: none found
    };
    // A name without a dot, such as "mp3", has no extension and so isn't a match.
    const Case cases[] = {
        {"fixed order", {"audio.wav", "audio.mp4", "other.flac"}, "audio.mp4"},
        {"recording.mp4 before mkv", {"audio.mkv", "recording.mp4"}, "recording.mp4"},
        {"upper-case extension by scan", {"notes.txt", "Talk.MP3"}, "Talk.MP3"},
        {"aac only by scan", {"x.aac"}, "x.aac"},
        {"nothing", {"notes.txt", "mp3"}, nullptr},
        {"halves of killed joins are not audio", {".audio.joining.mp4", ".audio.recovering.mp4"}, nullptr},
        {"a hidden half beside the real file", {".audio.joining.mp4", "talk.m4a"}, "talk.m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("ql-lookup");
        // The content is a single letter, so the choice has to rest on names alone.
        for (const auto& f : c.files) std::ofstream(dir / f) << "x";
        auto found = audio_files::find_recording_audio_file(dir.path());
        if (c.expected) {
            ASSERT_TRUE(found.has_value()) << found.error().message;
            EXPECT_EQ(*found, dir / c.expected);
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error().message, "No audio file found in: " + dir.path().string());
        }
    }
    // A folder that doesn't exist gives the same message as one without audio, not a file system
    // error.
    auto missing = audio_files::find_recording_audio_file("/nonexistent/folder");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "No audio file found in: /nonexistent/folder");
}

}  // namespace
}  // namespace ql::audio_files
