/*
 * Checks that a merge joins the audio, moves each later recording's lines by the length of the
 * recordings before it, and writes a new row, folder and JSON files, or leaves rows and folders as
 * they were when it fails. The tests insert source rows by SQL and put source files on disk, merge
 * through the command or by a direct call, then read back the answer, the database and the files.
 * With the scripted ffmpeg the source audio may be plain text, its length coming from
 * metadata.json; one test uses the system ffmpeg and compares samples. The scripted one needs its
 * touch mode before a merge that is to get past the audio step.
 */
#include "audio_files/merge_recordings.h"

#include <gtest/gtest.h>

#include "audio_fixture.h"
#include "common/log.h"
#include "common/time_format.h"
#include "files_fixture.h"
#include "persistence/incremental_audio_saver.h"
#include "recording_files/meeting_folder.h"
#include "support/audio_continuity.h"
#include "recording_files/unfinished_job.h"
#include "shared/job_slots.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(MergeParts, MarkersOffsetsTitlesAndRounding) {
    struct Case {
        const char* tmpl;
        std::uint64_t n;
        const char* title;
        const char* expected;
    };
    // The two middle cases fix the order of replacement: {n} is filled in first, then {title},
    // then {time}. A title containing {time} is therefore expanded, while one containing {n} stays
    // as typed. An empty template gives an empty marker.
    const Case cases[] = {
        {DEFAULT_MARKER_TEMPLATE, 2, "B", "—— 第 2 段会议「B」，原开始时间 2025-03-02 10:00 ——"},
        {"{title}", 3, "at {time}", "at 2025-03-02 10:00"},
        {"{title}", 3, "part {n}", "part {n}"},
        {"", 2, "B", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(render_marker_template(c.tmpl, c.n, c.title, "2025-03-02 10:00"), c.expected);
    }
    // Each offset is the sum of the lengths before it: 0, then 60000, then 60000 + 30000 = 90000.
    // The last length, 5, enters only the total.
    const auto offsets = compute_source_offsets({60'000, 30'000, 5});
    EXPECT_EQ(offsets.offsets, (std::vector<std::int64_t>{0, 60'000, 90'000}));
    EXPECT_EQ(offsets.total_ms, 90'005);
    // 12.3456 s is 12345.6 ms and rounds to 12346; half a millisecond rounds up to 1.
    EXPECT_EQ(seconds_to_rounded_ms(12.3456), 12346);
    EXPECT_EQ(seconds_to_rounded_ms(0.0005), 1);
}

// Sources are made with add and segment, then joined with merge, which calls the function directly
// so that a test can pass hooks and a language.
struct MergeRecordings : test::AudioFilesTest {
    test::ScriptedFfmpeg ffmpeg{home.home() / "bin"};

    // A recording row with a folder inside the recordings folder holding an audio file that
    // does not probe, and the duration in metadata.json (0: none).
    fs::path add(const std::string& id, const std::string& title, const std::string& created_at, double seconds,
                 std::optional<fs::path> folder = std::nullopt) {
        const fs::path f = folder ? *folder : recordings() / ("src_" + id);
        fs::create_directories(f);
        std::ofstream(f / "audio.mp4") << "not really audio";
        // With 0 seconds there is no metadata.json, and the row's duration_ms is NULL below, so
        // nothing states a length for this recording.
        if (seconds > 0) std::ofstream(f / "metadata.json") << json({{"duration_seconds", seconds}}).dump();
        // The engine name contains the id, so a test can tell which source the merged row took it
        // from.
        fx.exec("INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, folder_path, source, "
                "asr_engine, language, status) VALUES ('" + id + "', '" + title + "', '" + created_at + "', '" +
                created_at + "', NULL, '" + f.string() + "', 'realtime', 'engine-" + id + "', 'zh', 'completed')");
        return f;
    }
    void segment(const std::string& rec, const std::string& id, const std::string& text, int start,
                 const std::string& end, const std::string& source, const std::string& translation = "") {
        // end and source go into the statement as they are, so callers pass NULL or a number for
        // the one and a value with its own SQL quotes for the other. The remaining texts are
        // quoted here and must not contain an apostrophe.
        fx.exec("INSERT INTO transcript_segments (id, recording_id, text, start_ms, end_ms, speaker, source, "
                "translation, created_at) VALUES ('" + id + "', '" + rec + "', '" + text + "', " +
                std::to_string(start) + ", " + end + ", NULL, " + source + ", '" + translation +
                "', '2025-03-01T09:00:01+00:00')");
    }
    Result<json> merge(std::vector<std::string> ids, bool delete_sources = false, MergeHooks hooks = {},
                       std::string_view lang = {}) {
        // Fills in the scripted ffmpeg only when the test gave none, so a test can bring the
        // system one or a locator that finds nothing.
        if (!hooks.ffmpeg) hooks.ffmpeg = ffmpeg.locator();
        auto r = api_merge_recordings(pool(), ids, std::nullopt, delete_sources, std::nullopt, hooks, lang);
        if (!r) return std::move(r).error();
        // Going through text gives the tests an ordinary json value to compare, holding what a
        // reader of the serialised answer would see.
        return json::parse(r->dump());
    }
    std::int64_t rows() { return fx.count("SELECT COUNT(*) FROM recordings"); }
};

TEST_F(MergeRecordings, RefusalsChangeNothing) {
    add("a", "A", "2025-03-01T09:00:00+00:00", 10);
    fx.exec("INSERT INTO recordings (id, title, created_at, updated_at, status) VALUES "
            "('nofolder', 'N', '2025-03-01T09:00:00+00:00', '2025-03-01T09:00:00+00:00', 'completed'), "
            "('blank', 'W', '2025-03-01T09:00:00+00:00', '2025-03-01T09:00:00+00:00', 'completed')");
    // Two spaces: a path of blanks must be refused like a missing one.
    fx.exec("UPDATE recordings SET folder_path = '  ' WHERE id = 'blank'");
    const auto empty_folder = recordings() / "empty";
    fs::create_directories(empty_folder);
    fx.exec("INSERT INTO recordings (id, title, created_at, updated_at, folder_path, status) VALUES "
            "('noaudio', 'E', '2025-03-01T09:00:00+00:00', '2025-03-01T09:00:00+00:00', '" + empty_folder.string() +
            "', 'completed')");
    add("nolength", "L", "2025-03-01T09:00:00+00:00", 0);

    struct Case {
        std::vector<std::string> ids;
        std::string error;
    };
    // The faulty recording stands second in some cases and first in another, so each source has to
    // be checked and not just the first. The message names the recording by title once its row is
    // found, and by id when there is no row.
    const Case cases[] = {
        {{"a"}, "At least two recordings are required to merge"},
        {{}, "At least two recordings are required to merge"},
        {{"a", "nope"}, "Recording not found: nope"},
        {{"a", "nofolder"}, "工程「N」没有关联的会议文件夹，无法合并"},
        {{"blank", "a"}, "工程「W」没有关联的会议文件夹，无法合并"},
        {{"a", "noaudio"}, "工程「E」的文件夹中找不到音频文件，无法合并"},
        {{"a", "nolength"}, "无法确定工程「L」的音频时长"},
    };
    // Taken after the sources are set up, so a merged folder left behind by a refusal would show
    // as a difference.
    const auto before = meeting_folders();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(err("api_merge_recordings", {{"recordingIds", c.ids}, {"deleteSources", false}}), c.error);
    }
    EXPECT_EQ(meeting_folders(), before);
    // Refused merges must give the slot back, or every later merge in this process would be turned
    // away.
    EXPECT_FALSE(shared::MERGE_IN_PROGRESS.load());

    // Holding the other job's slot makes the merge fail for that reason, even though the request
    // names one recording twice.
    ASSERT_EQ(shared::claim_retranscription_slot(), shared::SlotClaim::Claimed);
    EXPECT_EQ(err("api_merge_recordings", {{"recordingIds", {"a", "a"}}, {"deleteSources", false}}),
              "A re-transcription is in progress. Please wait for it to finish before merging.");
    // The slot is shared by the whole process and outlives this fixture, so the test that claimed
    // it has to free it.
    shared::release_retranscription_slot();
}

TEST_F(MergeRecordings, DurationsFromAudioMetadataOrRow) {
    const auto folder = recordings() / "d";
    fs::create_directories(folder);
    std::ofstream(folder / "audio.mp4") << "x";
    database::Recording rec;
    rec.title = "T";
    // The audio file is a single letter and cannot be probed, so the length comes from
    // metadata.json: 12345.6 ms, rounded to 12346.
    std::ofstream(folder / "metadata.json") << R"({"duration_seconds": 12.3456})";
    EXPECT_EQ(*resolve_source_duration_ms(folder, folder / "audio.mp4", rec), 12346);
    // A number written as a string does not count as a length, so the search goes on to the row
    // and finds 5000.
    std::ofstream(folder / "metadata.json") << R"({"duration_seconds": "12"})";
    rec.duration_ms = 5000;
    EXPECT_EQ(*resolve_source_duration_ms(folder, folder / "audio.mp4", rec), 5000);
    // Zero in the row means unknown, not an empty recording; with nothing else to go by, the
    // result is an error.
    rec.duration_ms = 0;
    EXPECT_EQ(resolve_source_duration_ms(folder, folder / "audio.mp4", rec).error().message, "无法确定工程「T」的音频时长");
    // metadata.json still holds the string and the row still says 0, so only the audio itself can
    // give this length. The 30 ms leave room for the encoder's padding.
    ASSERT_TRUE(test::make_tone(folder / "real.m4a", 1.0));
    EXPECT_NEAR(static_cast<double>(*resolve_source_duration_ms(folder, folder / "real.m4a", rec)), 1000.0, 30.0);
}

// Imports whose audio track states no length (WebM, MP3 without a Xing header) and whose
// rows carry none: their lengths come from the files, and the merge goes through.
TEST_F(MergeRecordings, MergesImportsWhoseTracksStateNoLength) {
    ffmpeg.set_mode("touch");
    struct Source {
        const char* id;
        const char* file;
        std::vector<std::string> codec;
    };
    // The option makes ffmpeg leave out the Xing header, which would otherwise state the MP3's
    // length.
    const Source sources[] = {{"w", "audio.webm", {}}, {"m", "audio.mp3", {"-write_xing", "0"}}};
    int n = 0;
    for (const auto& s : sources) {
        const fs::path f = recordings() / (std::string("imp_") + s.id);
        fs::create_directories(f);
        ASSERT_TRUE(test::make_tone(f / s.file, 2.5, 44100, 1, s.codec));
        // The counter gives the rows the dates 1 and 2 March, so the merge has a definite order to
        // follow.
        const std::string created = "2025-03-0" + std::to_string(++n) + "T09:00:00+00:00";
        fx.exec(std::string("INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, folder_path, "
                            "source, asr_engine, language, status) VALUES ('") +
                s.id + "', 'T" + s.id + "', '" + created + "', '" + created + "', NULL, '" + f.string() +
                "', 'import', 'e', 'zh', 'completed')");
    }
    auto r = merge({"w", "m"});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // Two files of 2.5 s make 5000 ms. The tolerance is wide because encoded lengths are only near
    // the length asked for.
    EXPECT_NEAR((*r)["duration_ms"].get<double>(), 5000.0, 200.0);
}

// Three recordings of one continuous tone, each written as the recorder writes it (checkpoints
// joined at stop, metadata.json with the length recorded): the merged audio plays the tone
// unbroken across both joins, is as long as the three, and every line moves by exactly the
// recordings before it.
TEST_F(MergeRecordings, ToneRecordingsJoinWithoutAGapAndLinesKeepTheirPlace) {
    constexpr std::uint32_t RATE = 48000;
    // Lengths off the frame grid, so each recording ends in a padded frame.
    const std::size_t lengths[] = {2 * RATE + 12'345, RATE + 777, RATE + 5'003};
    // 108345 + 48777 + 53003 = 210125 samples. The recordings are consecutive slices of one tone,
    // so its phase runs on across the joins and a lost or added stretch shows up.
    const std::size_t total = lengths[0] + lengths[1] + lengths[2];
    const auto tone = test::sine(total);
    std::size_t from = 0;
    const char* ids[] = {"t1", "t2", "t3"};
    for (std::size_t k = 0; k < 3; ++k) {
        const fs::path folder = recordings() / (std::string("src_") + ids[k]);
        fs::create_directories(folder / recording_files::CHECKPOINTS_DIR);
        auto saver = persistence::IncrementalAudioSaver::create(folder, RATE, test::system_ffmpeg(), {}, 1);
        ASSERT_TRUE(saver.has_value()) << saver.error().message;
        // Feeds 4800 samples, a tenth of a second, at a time. The last chunk is what remains: the
        // first recording has 22 full chunks and one of 2745 samples. Both indices count from the
        // start of the whole tone.
        for (std::size_t at = from; at < from + lengths[k]; at += 4800) {
            const std::size_t end = std::min(at + 4800, from + lengths[k]);
            ASSERT_TRUE(saver->add_chunk(std::vector<float>(tone.begin() + long(at), tone.begin() + long(end))));
        }
        auto joined = saver->finalize();
        ASSERT_TRUE(joined.has_value()) << joined.error().message;
        // Stores the length the saver counted, not one probed from the file, since the offsets
        // checked below must follow the recorded samples.
        std::ofstream(folder / "metadata.json") << json({{"duration_seconds", saver->saved_seconds()}}).dump();
        const std::string created = "2025-03-0" + std::to_string(k + 1) + "T09:00:00+00:00";
        fx.exec("INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, folder_path, source, "
                "asr_engine, language, status) VALUES ('" + std::string(ids[k]) + "', 'T', '" + created + "', '" +
                created + "', NULL, '" + folder.string() + "', 'realtime', 'e', 'zh', 'completed')");
        // Each line starts 500 ms into its own recording, so after the merge its start is that
        // recording's offset plus 500.
        segment(ids[k], std::string(ids[k]) + "s", "line", 500, "1500", "'realtime'");
        from += lengths[k];
    }

    auto r = merge({"t1", "t2", "t3"}, false, {.ffmpeg = test::system_ffmpeg()});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const fs::path audio = (*r)["audio_path"].get<std::string>();
    const auto decoded = test::decode_mono(audio);
    ASSERT_TRUE(decoded.has_value());
    // Up to one AAC frame of difference is allowed for padding at the very end; padding left at
    // both joins as well would also shift the tone, which the next check catches.
    EXPECT_NEAR(double(decoded->size()), double(total), double(test::AAC_FRAME)) << "decoded length off the three";
    // Sample for sample the tone, phase and level: a dropped or repeated run of more than two
    // samples at a join moves every window after it. (The sine's recurrence is no check here:
    // each recording's first samples carry their own encoder's onset click.)
    const auto unlike = test::windows_unlike(*decoded, tone);
    EXPECT_TRUE(unlike.empty()) << unlike.size() << " windows differ, the first at "
                                << (unlike.empty() ? 0.0 : double(unlike[0]) / RATE) << " s";
    EXPECT_NEAR(test::container_seconds(audio), double(decoded->size()) / RATE, 0.05);

    // Each line at its place: the recordings before it, to the millisecond.
    const auto ms = [&](std::size_t samples) { return std::int64_t(std::llround(double(samples) * 1000.0 / RATE)); };
    // Each length is rounded to milliseconds before it is added: 2257, 1016 and 1104 give the
    // offsets 0, 2257 and 3273.
    const std::int64_t offsets[] = {0, ms(lengths[0]), ms(lengths[0]) + ms(lengths[1])};
    // The total is the sum of the rounded lengths, 4377. Rounding the 210125 samples at once would
    // give 4378, so the order of rounding and adding matters.
    EXPECT_EQ((*r)["duration_ms"], offsets[2] + ms(lengths[2]));
    auto merged = database::RecordingRepository::get_with_segments(pool(), (*r)["id"].get<std::string>());
    ASSERT_TRUE(merged.has_value() && merged->has_value());
    std::vector<std::int64_t> starts, expected;
    for (const auto& seg : (*merged)->segments) starts.push_back(seg.start_ms);
    // Gives 500, 2257, 2757, 3273, 3773: the first recording has no marker, and the later ones
    // have theirs exactly at the join, before their line.
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0) expected.push_back(offsets[k]);  // the marker of recording k + 1
        expected.push_back(offsets[k] + 500);
    }
    EXPECT_EQ(starts, expected);
}

// An untitled merge is named in the language of the page that asked, and the name is stored.
TEST_F(MergeRecordings, DefaultTitleIsInThePageLanguage) {
    ffmpeg.set_mode("touch");
    const struct {
        const char* lang;
        const char* title;
    } cases[] = {
        {"en", "Merged: A (2 recordings)"}, {"zh", "合并：A 等2段"},   {"zh-Hant", "合併：A 等2段"},
        {"ja", "結合：A など2件"},          {"ko", "병합: A 외 2개"}, {"", "合并：A 等2段"},
    };
    add("a", "A", "2025-03-01T09:00:00+00:00", 60);
    add("b", "B", "2025-03-02T10:00:00+00:00", 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // The ids are given newest first, yet the title names A, the earliest recording. The
        // sources are not deleted, so each round can merge the same two again.
        auto r = merge({"b", "a"}, false, {}, c.lang);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ((*r)["title"], c.title);
        auto stored = database::RecordingRepository::get_with_segments(pool(), (*r)["id"].get<std::string>());
        ASSERT_TRUE(stored.has_value() && stored->has_value());
        EXPECT_EQ((*stored)->recording.title, c.title);
    }
}

TEST_F(MergeRecordings, JoinsRowsSegmentsAndFiles) {
    ffmpeg.set_mode("touch");
    add("a", "A", "2025-03-01T09:00:00+00:00", 60);
    add("b", "B", "2025-03-02T10:00:00+00:00", 30);
    // a2 overlaps a1 but comes from the offline engine, and b2 has no end: one source is split
    // over two transcript files, the other tests an open end.
    segment("a", "a1", "hello", 0, "1000", "'realtime'", "hallo");
    segment("a", "a2", "offline a", 500, "900", "'offline_asr'");
    segment("b", "b1", "world", 1000, "2000", "'import'");
    segment("b", "b2", "open end", 3000, "NULL", "'import'");

    auto r = merge({"b", "a"});  // newest first: the merge order is still by created_at
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const json& res = *r;
    // Title, creation time and engine are taken from the earliest recording, although it was named
    // second in the request.
    EXPECT_EQ(res["title"], "合并：A 等2段");
    EXPECT_EQ(res["duration_ms"], 90'000);
    EXPECT_EQ(res["created_at"], "2025-03-01T09:00:00+00:00");
    EXPECT_EQ(res["asr_engine"], "engine-a");
    EXPECT_EQ(res["source"], "realtime");
    EXPECT_EQ(res["status"], "completed");
    const fs::path folder = res["folder_path"].get<std::string>();
    // This marker stands for a job still under way; a finished merge must not leave it behind.
    EXPECT_FALSE(fs::exists(folder / recording_files::UNFINISHED_JOB_MARKER));
    EXPECT_EQ(res["audio_path"], (folder / "audio.mp4").string());
    EXPECT_TRUE(fs::exists(recordings() / "src_a"));  // sources stay without deleteSources

    auto merged = database::RecordingRepository::get_with_segments(pool(), res["id"].get<std::string>());
    ASSERT_TRUE(merged.has_value() && merged->has_value());
    const auto& segs = (*merged)->segments;
    // The marker shows the start in local time, so the expected text is computed and the test
    // holds in every time zone.
    const auto time_b = time::format_local(*time::parse_rfc3339("2025-03-02T10:00:00+00:00"), "%Y-%m-%d %H:%M");
    struct Expect {
        std::string text;
        std::int64_t start;
        std::optional<std::int64_t> end;
        std::optional<std::string> source;
    };
    // Lines of b move by a's 60000 ms: 1000 becomes 61000 and 3000 becomes 63000, while a missing
    // end stays missing. The marker has no length and carries import, the source of b's lines,
    // although b's row says realtime.
    const std::vector<Expect> expected = {
        {"hello", 0, 1000, "realtime"},
        {"offline a", 500, 900, "offline_asr"},
        {"—— 第 2 段会议「B」，原开始时间 " + time_b + " ——", 60'000, 60'000, "import"},
        {"world", 61'000, 62'000, "import"},
        {"open end", 63'000, std::nullopt, "import"},
    };
    // Must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(segs.size(), expected.size());
    for (std::size_t i = 0; i < segs.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(segs[i].text, expected[i].text);
        EXPECT_EQ(segs[i].start_ms, expected[i].start);
        EXPECT_EQ(segs[i].end_ms, expected[i].end);
        EXPECT_EQ(segs[i].source, expected[i].source);
        // Lines get new ids; the source rows keep a1, b1 and the rest, so reusing those would
        // collide.
        EXPECT_TRUE(segs[i].id.starts_with("segment-"));
    }
    EXPECT_EQ(segs[0].translation, "hallo");

    const auto transcripts = json::parse(test::read_text(folder / "transcripts.json"));
    // Four of the five lines: the marker counts as one, and the offline line goes to its own file,
    // checked further down.
    ASSERT_EQ(transcripts["total_segments"], 4);
    EXPECT_EQ(transcripts["segments"][0]["translation"], "hallo");
    // Entry 1 is the marker. The file holds seconds where the database holds milliseconds, so
    // 60000 becomes 60.0.
    EXPECT_EQ(transcripts["segments"][1]["audio_start_time"], 60.0);
    EXPECT_EQ(transcripts["segments"][1]["duration"], 0.0);
    EXPECT_EQ(transcripts["segments"][2]["audio_start_time"], 61.0);
    // An open end is written as null, and so is the duration that would be worked out from it.
    EXPECT_EQ(transcripts["segments"][3]["audio_end_time"], nullptr);
    EXPECT_EQ(transcripts["segments"][3]["duration"], nullptr);
    const auto offline = json::parse(test::read_text(folder / "transcripts_offline.json"));
    EXPECT_EQ(offline["source"], "offline_asr");
    EXPECT_EQ(offline["segments"][0]["text"], "offline a");
    EXPECT_FALSE(offline["segments"][0].contains("translation"));
    const auto meta_text = test::read_text(folder / "metadata.json");
    const auto meta = json::parse(meta_text);
    EXPECT_EQ(meta["duration_seconds"], 90.0);
    // Lists the ids in merge order, not in the order of the request.
    EXPECT_EQ(meta["merged_from"], json({"a", "b"}));
    EXPECT_EQ(meta["source"], "merged");
    EXPECT_EQ(meta["devices"], json({{"microphone", nullptr}, {"system_audio", nullptr}}));
    // In the indented text an opening brace, a line break and two spaces come before the first
    // key, so position 4 means that audio_file is the first.
    EXPECT_EQ(meta_text.find("\"audio_file\""), 4u);  // keys in ascending order
}

TEST_F(MergeRecordings, FailuresRemoveTheMergedFolder) {
    add("a", "A", "2025-03-01T09:00:00+00:00", 60);
    add("b", "B", "2025-03-02T10:00:00+00:00", 30);
    const auto folders = meeting_folders();
    const auto rows_before = rows();

    // The ffmpeg error arrives behind a prefix naming the audio step, and the folder count below
    // shows that the new folder is gone again.
    auto none = merge({"a", "b"}, false, {.ffmpeg = test::no_ffmpeg()});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "音频拼接失败：FFmpeg not found. Please install FFmpeg to merge recordings.");
    EXPECT_EQ(meeting_folders(), folders);

    // Lets the audio step succeed, so that the failure comes from the database, after the files
    // have been made.
    ffmpeg.set_mode("touch");
    // A deferred foreign key fails only at the commit.
    auto broken = merge({"a", "b"}, false, {.before_commit = [](database::Transaction& tx) {
                            (void)tx->exec("PRAGMA defer_foreign_keys = ON");
                            (void)tx->exec("INSERT INTO transcript_segments (id, recording_id, text, start_ms, "
                                           "created_at) VALUES ('orphan', 'ghost', '', 0, '2025-01-01T00:00:00+00:00')");
                        }});
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message.starts_with("Failed to commit merge transaction: ")) << broken.error().message;
    EXPECT_EQ(meeting_folders(), folders);
    // The merged row and the orphan line were in the same transaction, so neither may remain.
    EXPECT_EQ(rows(), rows_before);
    // Both merges failed after they had begun, one at the audio and one at the commit; the flag
    // must be down after either.
    EXPECT_FALSE(shared::MERGE_IN_PROGRESS.load());
}

TEST_F(MergeRecordings, DeletesOnlySourceFoldersInsideTheRecordingsFolder) {
    ffmpeg.set_mode("touch");
    test::TempDir outside("ql-merge-outside");
    const auto inside = add("a", "A", "2025-03-01T09:00:00+00:00", 60);
    // This folder lies outside the recordings folder and may hold things the program did not
    // create, so deleting must pass it by.
    add("b", "B", "2025-03-02T10:00:00+00:00", 30, outside / "b");
    log::Capture logs;
    auto r = merge({"a", "b"}, true);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_TRUE(fs::exists(outside / "b" / "audio.mp4"));
    EXPECT_TRUE(logs.contains("Keeping source recording folder " + (outside / "b").string()));
    // Both source rows are gone and only the merged one is left: keeping b's folder does not keep
    // its row.
    EXPECT_EQ(rows(), 1);
}

TEST_F(MergeRecordings, CarriesTheSourcesSpeakerNames) {
    ffmpeg.set_mode("touch");
    const auto a = add("a", "A", "2025-03-01T09:00:00+00:00", 60);
    const auto b = add("b", "B", "2025-03-02T10:00:00+00:00", 30);
    add("c", "C", "2025-03-03T10:00:00+00:00", 30);  // no names at all
    // speaker_1 is named in both files, Bo in the earlier recording and Ben in the later one, so
    // the expected result has Bo. The other two ids occur once and are simply carried over.
    std::ofstream(a / "speakers.json") << R"({"speaker_0": "Ana", "speaker_1": "Bo"})";
    std::ofstream(b / "speakers.json") << R"({"speaker_1": "Ben", "speaker_2": "Cy"})";

    // The sources go with the merge: the names must be copied before.
    auto r = merge({"a", "b", "c"}, true);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // Shows that the source file really was gone by the end, so the names below cannot have been
    // read from it afterwards.
    EXPECT_FALSE(fs::exists(a));
    const fs::path folder = (*r)["folder_path"].get<std::string>();
    // An id both sources name keeps the earlier recording's name.
    EXPECT_EQ(json::parse(test::read_text(folder / "speakers.json")),
              json({{"speaker_0", "Ana"}, {"speaker_1", "Bo"}, {"speaker_2", "Cy"}}));

    // Sources without names give the merged recording no speakers.json.
    add("d", "D", "2025-03-04T10:00:00+00:00", 30);
    // Fresh recordings are needed because the merge above deleted a, b and c.
    add("e", "E", "2025-03-05T10:00:00+00:00", 30);
    auto plain = merge({"d", "e"});
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    EXPECT_FALSE(fs::exists(fs::path((*plain)["folder_path"].get<std::string>()) / "speakers.json"));
}

}  // namespace
}  // namespace ql::audio_files
