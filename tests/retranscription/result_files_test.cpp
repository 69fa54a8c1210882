// The result files byte for byte, the metadata update of a live recording's file, and the
// chunk WAV layout.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform_base/fs/atomic_file.h"
#include "retranscription/pcm16_wav_file.h"
#include "retranscription/result_files.h"
#include "support/temp_home.h"

namespace ql::retranscription {
namespace {

namespace fs = std::filesystem;

// The tests pass fixed instants through here, so the timestamps in the expected texts are the same
// on each run.
time::SystemTime at(const char* text) { return time::parse_rfc3339(text).value(); }

// A file that can't be read comes back as "(missing)", so a comparison fails with a readable text
// instead of stopping on an empty result.
std::string slurp(const fs::path& p) { return platform_base::fs::read_file(p).value_or("(missing)"); }

// The sequence_id is the position in the vector and has nothing to do with the id: transcript-b
// comes first and gets 0, transcript-a gets 1. The keys are in alphabetical order at both levels,
// so any new key has to be placed here by its name.
TEST(TranscriptsOffline, Golden) {
    const double inf = std::numeric_limits<double>::infinity();
    // The second record covers the values JSON can't hold as numbers: the missing end time, the
    // infinite duration and the missing speaker must all be written as null, with their keys still
    // present.
    const std::vector<OfflineSegmentRecord> segments{
        {"transcript-b", "你好", "2026-03-01T08:30:05+00:00", 1.2345678, 2.0, 0.5, "S1"},
        {"transcript-a", "second", "2026-03-01T08:30:06+00:00", 12.0, std::nullopt, inf, std::nullopt},
    };
    // The milliseconds of the given instant survive as .120, while the whole second in the empty
    // case below is written without a fraction. Whole numbers keep their decimal point, as in 2.0
    // and 12.0.
    EXPECT_EQ(transcripts_offline_text(segments, at("2026-03-01T08:30:07.120+00:00")), R"({
  "last_updated": "2026-03-01T08:30:07.120+00:00",
  "segments": [
    {
      "audio_end_time": 2.0,
      "audio_start_time": 1.2345678,
      "duration": 0.5,
      "id": "transcript-b",
      "sequence_id": 0,
      "speaker": "S1",
      "text": "你好",
      "timestamp": "2026-03-01T08:30:05+00:00"
    },
    {
      "audio_end_time": null,
      "audio_start_time": 12.0,
      "duration": null,
      "id": "transcript-a",
      "sequence_id": 1,
      "speaker": null,
      "text": "second",
      "timestamp": "2026-03-01T08:30:06+00:00"
    }
  ],
  "source": "offline_asr",
  "total_segments": 2,
  "version": "1.0"
})");
    // No segments still gives a complete file, with an empty array and a total of 0.
    EXPECT_EQ(transcripts_offline_text({}, at("2026-03-01T08:30:07+00:00")), R"({
  "last_updated": "2026-03-01T08:30:07+00:00",
  "segments": [],
  "source": "offline_asr",
  "total_segments": 0,
  "version": "1.0"
})");
}

// The keys are deliberately unsorted here, and the status, duration and transcript file differ
// from what an update writes, so the test below can tell a changed value from a kept one.
const char* LIVE_METADATA = R"({
  "version": "1.0",
  "meeting_id": "m-1",
  "meeting_name": "Weekly",
  "created_at": "2026-03-01T08:00:00+00:00",
  "completed_at": "2026-03-01T08:30:00+00:00",
  "duration_seconds": 1800.5,
  "devices": {"microphone": "Mic", "system_audio": null},
  "audio_file": "audio.mp4",
  "transcript_file": "transcripts.json",
  "sample_rate": 48000,
  "status": "recording"
})";

// The update overwrites the duration (1800.5 becomes 1799.25), the status and the transcript file,
// and adds the source and the keys about the run. The creation and completion times, the meeting
// name, the devices and the sample rate must come through unchanged, including the null inside
// devices.
TEST(RetranscriptionMetadata, UpdatesALiveFileWithSortedKeys) {
    const MetadataUpdate update{"m-1", 1799.25, 42.5, "audio.mp4", "sense-voice", {"w1"}};
    auto text = retranscription_metadata_text(std::string(LIVE_METADATA), update, at("2026-03-02T09:00:00+00:00"));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, R"({
  "audio_file": "audio.mp4",
  "completed_at": "2026-03-01T08:30:00+00:00",
  "created_at": "2026-03-01T08:00:00+00:00",
  "devices": {
    "microphone": "Mic",
    "system_audio": null
  },
  "duration_seconds": 1799.25,
  "meeting_id": "m-1",
  "meeting_name": "Weekly",
  "retranscribe_elapsed_seconds": 42.5,
  "retranscribed_at": "2026-03-02T09:00:00+00:00",
  "retranscribed_model": "sense-voice",
  "retranscription_warnings": [
    "w1"
  ],
  "sample_rate": 48000,
  "source": "offline_asr",
  "status": "completed",
  "transcript_file": "transcripts_offline.json",
  "version": "1.0"
})");

    // A failed probe, no elapsed time and no model keep what the file holds.
    auto kept = retranscription_metadata_text(*text, {"m-1", 0, 0, "audio.mp4", "", {}}, at("2026-03-03T09:00:00+00:00"));
    // This second update is applied to the output of the first, so the values checked next can
    // only have come from the file: the update itself carries 0, 0 and an empty model name.
    ASSERT_TRUE(kept);
    const auto j = nlohmann::json::parse(*kept);
    EXPECT_EQ(j["duration_seconds"], 1799.25);
    EXPECT_EQ(j["retranscribe_elapsed_seconds"], 42.5);
    EXPECT_EQ(j["retranscribed_model"], "sense-voice");
    // Unlike those values, the warnings are replaced even by an empty list, so "w1" from the
    // earlier run must not remain.
    EXPECT_EQ(j["retranscription_warnings"], nlohmann::json::array());
    EXPECT_EQ(j["retranscribed_at"], "2026-03-03T09:00:00+00:00");
}

TEST(RetranscriptionMetadata, NewFileAndRefusals) {
    // With nothing to update, both the creation and the completion time are taken from the given
    // instant, whose .5 is written as .500. A duration of 0 is written as 0.0, since there is no
    // older value to keep, and the source is "retranscription" where an updated live file has
    // "offline_asr".
    auto fresh = retranscription_metadata_text(std::nullopt, {"m-2", 0, 3.5, "talk.wav", "", {}},
                                               at("2026-03-02T09:00:00.5+00:00"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, R"({
  "audio_file": "talk.wav",
  "completed_at": "2026-03-02T09:00:00.500+00:00",
  "created_at": "2026-03-02T09:00:00.500+00:00",
  "duration_seconds": 0.0,
  "meeting_id": "m-2",
  "retranscribe_elapsed_seconds": 3.5,
  "retranscribed_at": "2026-03-02T09:00:00.500+00:00",
  "retranscribed_model": "",
  "retranscription_warnings": [],
  "source": "retranscription",
  "status": "completed",
  "transcript_file": "transcripts_offline.json",
  "version": "1.0"
})");
    EXPECT_EQ(nlohmann::json::parse(*fresh).size(), 13u);

    const MetadataUpdate any{"m", 1, 1, "a.wav", "x", {}};
    // Text that doesn't parse is an error. Valid JSON that is not an object is no error: it comes
    // back with new indentation and no added keys.
    EXPECT_FALSE(retranscription_metadata_text(std::string("{broken"), any, time::now()));
    EXPECT_EQ(retranscription_metadata_text(std::string("[1, 2]"), any, time::now()).value(), "[\n  1,\n  2\n]");
}

TEST(RetranscriptionFiles, WrittenInPlaceOfTheOldOnes) {
    test::TempDir dir("ql-retr-files");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the functions under test read or replace the file.
    std::ofstream(dir / "metadata.json") << LIVE_METADATA;
    std::ofstream(dir / "transcripts_offline.json") << "old";
    ASSERT_TRUE(write_transcripts_offline(dir.path(), {{"transcript-1", "hi", "t", 0.0, 1.0, 1.0, std::nullopt}}));
    ASSERT_TRUE(update_retranscription_metadata(dir.path(), {"m-1", 10, 1, "audio.mp4", "m", {}}));
    EXPECT_EQ(nlohmann::json::parse(slurp(dir / "transcripts_offline.json"))["segments"][0]["text"], "hi");
    EXPECT_EQ(nlohmann::json::parse(slurp(dir / "metadata.json"))["meeting_name"], "Weekly");
    // The folder held two files before the calls and must hold two after them, which shows that
    // the new contents replaced the old files under the same names.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) ++entries, (void)e;
    EXPECT_EQ(entries, 2u);  // no temporary file left

    std::ofstream(dir / "metadata.json") << "{not json";
    EXPECT_FALSE(update_retranscription_metadata(dir.path(), {"m-1", 10, 1, "audio.mp4", "m", {}}));
    EXPECT_EQ(slurp(dir / "metadata.json"), "{not json");  // nothing written
}

TEST(Pcm16Wav, LayoutAndLimits) {
    test::TempDir dir("ql-retr-wav");
    // Zero, both signs and both ends of the 16-bit range make sign or byte order mistakes visible
    // in the data bytes.
    const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768};
    ASSERT_TRUE(write_pcm16_wav(dir / "a.wav", samples, 16000, 1));
    const std::string bytes = slurp(dir / "a.wav");
    ASSERT_EQ(bytes.size(), 44u + 2 * samples.size());
    // Numbers are little-endian. The RIFF size is 36 + 10 data bytes = 46, the rate 0x3E80 is
    // 16000, and the byte rate 0x7D00 is 16000 * 1 channel * 2 bytes = 32000.
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 46, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16,  0,   0,   0,   1,  0, 1, 0, 0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0,
                                      2,   0,   16,  0,   'd', 'a', 't', 'a', 10, 0, 0, 0};
    // The length is passed explicitly because the header holds zero bytes, and a string built from
    // the pointer alone would stop at the first one.
    EXPECT_EQ(bytes.substr(0, 44), std::string(reinterpret_cast<const char*>(header), 44));
    EXPECT_EQ(bytes.substr(44), std::string("\x00\x00\x01\x00\xff\xff\xff\x7f\x00\x80", 10));

    // An existing file is truncated; a folder that does not exist is an error.
    ASSERT_TRUE(write_pcm16_wav(dir / "a.wav", std::vector<std::int16_t>{}, 16000, 1));
    // Five samples were there before, so 44 bytes means that nothing of the old data was left
    // behind the new header.
    EXPECT_EQ(fs::file_size(dir / "a.wav"), 44u);
    EXPECT_FALSE(write_pcm16_wav(dir / "none" / "b.wav", samples, 16000, 1));

    // The RIFF size field has 32 bits and must hold 36 + 2 bytes for each sample. The largest
    // count is 2147483629, giving 4294967294; one more sample gives 4294967296, which no longer
    // fits.
    const std::uint64_t most = (0xFFFFFFFFull - 36) / 2;
    EXPECT_TRUE(fits_riff_sizes(most));
    EXPECT_FALSE(fits_riff_sizes(most + 1));

    // The second argument is the number of zeros on each side, so 4 samples become 8 values. Input
    // is clamped to -1..1, scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so 16383,
    // -1.5 gives -32767, and NaN becomes 0.
    EXPECT_EQ(padded_pcm16(std::vector<float>{1.5f, -1.5f, 0.5f, std::numeric_limits<float>::quiet_NaN()}, 2),
              (std::vector<std::int16_t>{0, 0, 32767, -32767, 16383, 0, 0, 0}));
}

}  // namespace
}  // namespace ql::retranscription
