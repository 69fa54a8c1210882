// Speech files in four formats through validation, import and merge, with the real ffmpeg
// and the dispatcher, as the history page drives them.

#include <gtest/gtest.h>

#include "audio_fixture.h"
#include "common/log.h"
#include "database/repositories/recording.h"
#include "files_fixture.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Drives the commands in the order a user would: import answers an id, merge takes such ids, and
// probe looks at the resulting file from outside the program.
struct AudioFilesEndToEnd : test::AudioFilesTest {
    test::TempDir src{"ql-e2e-src"};
    // Captured events stay for the whole test, so each import waits for one completion more than
    // the last; otherwise an earlier import's event would satisfy the wait.
    std::size_t completed = 0;

    // Imports a file and answers the new recording's id.
    std::string import(const fs::path& file, const std::string& title) {
        // The command answers only that the import has begun; the id arrives later with the
        // completion event.
        EXPECT_EQ(ok_json("start_import_audio_command", {{"sourcePath", file.string()}, {"title", title}}),
                  json({{"message", "Import started"}}));
        auto done = events->wait_for("import-complete", 60s, ++completed);
        EXPECT_TRUE(done.has_value()) << "import of " << file << " did not complete";
        // After a timeout the fallback object has no meeting_id, so the answer is an empty string,
        // which the caller can check.
        return json::parse(done.value_or("{}")).value("meeting_id", "");
    }
    static json probe(const fs::path& file) {
        auto r = platform::process::run_child(
            {"/usr/bin/ffprobe",
             {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:format=duration", "-of", "json",
              file.string()}});
        EXPECT_TRUE(r && r->success());
        return json::parse(r ? r->out : "{}");
    }
    double duration_of(const std::string& id) {
        // A row without a duration counts as 0 seconds here.
        auto rec = database::RecordingRepository::get(pool(), id);
        return static_cast<double>(rec.value()->duration_ms.value_or(0)) / 1000.0;
    }
    json merge(const std::vector<std::string>& ids, bool delete_sources) {
        return ok_json("api_merge_recordings", {{"recordingIds", ids}, {"deleteSources", delete_sources}});
    }
};

TEST_F(AudioFilesEndToEnd, ValidateImportAndMergeRealSpeech) {
    auto spoken = platform::process::run_child(
        {"/usr/bin/espeak-ng",
         {"-w", (src / "speech.wav").string(), "The quarterly review starts now. Please share your numbers."}});
    ASSERT_TRUE(spoken && spoken->success());
    ASSERT_TRUE(test::ffmpeg_make(src / "speech.mp3", {"-i", (src / "speech.wav").string()}));
    // Only this file is forced to 44100 Hz stereo. The merges below rely on it: with the MP3 it
    // makes an unlike pair, with itself a pair of one shape.
    ASSERT_TRUE(test::ffmpeg_make(src / "speech.m4a", {"-i", (src / "speech.wav").string(), "-ar", "44100", "-ac", "2"}));
    ASSERT_TRUE(test::ffmpeg_make(src / "speech.webm", {"-i", (src / "speech.wav").string(), "-c:a", "libopus"}));

    std::map<std::string, std::string> ids;
    for (const char* name : {"speech.mp3", "speech.m4a", "speech.wav", "speech.webm"}) {
        SCOPED_TRACE(name);
        const auto info = ok_json("validate_audio_file_command", {{"path", (src / name).string()}});
        EXPECT_GT(info["duration_seconds"].get<double>(), 2.0);
        // The name comes back without its extension, so it is the same for all four files.
        EXPECT_EQ(info["filename"], "speech");
        ids[name] = import(src / name, name);
        ASSERT_FALSE(ids[name].empty());
    }

    // Folder and durations are read before the merge, because deleteSources removes the source
    // rows they come from.
    const fs::path m4a_folder = database::RecordingRepository::get(pool(), ids["speech.m4a"]).value()->folder_path.value();
    const double expected = duration_of(ids["speech.m4a"]) + duration_of(ids["speech.mp3"]);
    const auto merged = merge({ids["speech.m4a"], ids["speech.mp3"]}, true);
    const auto joined = probe(merged["audio_path"].get<std::string>());
    ASSERT_EQ(joined["streams"].size(), 1u);
    EXPECT_EQ(joined["streams"][0]["codec_name"], "aac");
    // The sources differ in shape, so the result has the common one, 48000 Hz mono, and not that
    // of the M4A listed first.
    EXPECT_EQ(joined["streams"][0]["sample_rate"], "48000");
    EXPECT_EQ(joined["streams"][0]["channels"], 1);
    // ffprobe writes the duration as a JSON string, hence the conversion.
    EXPECT_NEAR(std::stod(joined["format"]["duration"].get<std::string>()), expected, 0.1);
    EXPECT_FALSE(fs::exists(m4a_folder));
    EXPECT_FALSE(database::RecordingRepository::get(pool(), ids["speech.mp3"]).value().has_value());

    // Two recordings of one AAC shape: the joined file keeps their rate and channel count.
    const auto first = import(src / "speech.m4a", "again 1");
    // Imported afresh because the merge above deleted the earlier M4A recording.
    const auto second = import(src / "speech.m4a", "again 2");
    // Created after both imports, so that it covers the merge and not their log lines.
    log::Capture logs;
    const auto copied = merge({first, second}, false);
    EXPECT_FALSE(logs.contains("re-encod"));
    const auto stream = probe(copied["audio_path"].get<std::string>())["streams"][0];
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["sample_rate"], "44100");
    EXPECT_EQ(stream["channels"], 2);
}

}  // namespace
}  // namespace ql::audio_files
