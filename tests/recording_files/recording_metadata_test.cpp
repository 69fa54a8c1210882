/*
 * Pins the exact JSON text of a recording's metadata and the way it is written to disk. The first
 * test compares a default value with the full text, then looks at single fields of a filled one.
 * The second test writes the file and compares its bytes with the same formatter's output, so the
 * two tests together fix the file's content.
 */
#include "recording_files/recording_metadata.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ql::recording_files {
namespace {

TEST(RecordingMetadata, TypedFormHasElevenKeysInOrder) {
    // Unset optional fields appear as null rather than being left out, so a reader finds the same
    // keys in each state of a recording. Plain strings show as empty.
    EXPECT_EQ(metadata_json_text({}),
              "{\n"
              "  \"version\": \"1.0\",\n"
              "  \"meeting_id\": null,\n"
              "  \"meeting_name\": null,\n"
              "  \"created_at\": \"\",\n"
              "  \"completed_at\": null,\n"
              "  \"duration_seconds\": null,\n"
              "  \"devices\": {\n"
              "    \"microphone\": null,\n"
              "    \"system_audio\": null\n"
              "  },\n"
              "  \"audio_file\": \"\",\n"
              "  \"transcript_file\": \"\",\n"
              "  \"sample_rate\": 0,\n"
              "  \"status\": \"\"\n"
              "}");

    RecordingMetadata m{.meeting_name = "周会 \"Q3\"", .created_at = "2025-03-07T06:05:09+00:00",
                        .duration_seconds = 12.0, .devices = {.microphone = "Mic", .system_audio = std::nullopt},
                        .audio_file = "audio.mp4", .transcript_file = "transcripts.json", .sample_rate = 48000,
                        .status = "completed"};
    const auto text = metadata_json_text(m);
    // A whole number of seconds keeps its ".0" and so stays recognisable as a floating-point
    // value.
    EXPECT_NE(text.find("\"duration_seconds\": 12.0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"meeting_name\": \"周会 \\\"Q3\\\"\","), std::string::npos) << text;
    EXPECT_NE(text.find("\"microphone\": \"Mic\",\n    \"system_audio\": null"), std::string::npos) << text;

    // JSON has no NaN, so the duration falls back to null, the same form as an unset one.
    m.duration_seconds = std::nan("");
    EXPECT_NE(metadata_json_text(m).find("\"duration_seconds\": null,"), std::string::npos);
}

TEST(RecordingMetadata, WriteReplacesTheFile) {
    ql::test::TempDir dir("ql-metadata");
    { std::ofstream(dir / "metadata.json") << "old"; }
    RecordingMetadata m{.status = "recording"};
    ASSERT_TRUE(write_metadata_json(dir.path(), m).has_value());
    std::ifstream in(dir / "metadata.json");
    // Stream buffer iterators do not skip whitespace, so this compares each byte; a leftover "old"
    // would show up.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), metadata_json_text(m));

    // The folder must already exist: the writer reports the system's error and does not create it.
    auto failed = write_metadata_json(dir / "missing", m);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace ql::recording_files
