/*
 * Drives the import commands from validation through start to the events that end a job, then
 * checks what is left in the database and in the recording's folder. An import goes on in the
 * background after the start command returns, so the tests wait for a captured event before they
 * read the row and the files. One import runs at a time, so a test sees one job end before it
 * starts the next. The helpers for metadata text, file names and durations are checked directly,
 * without a job.
 */
#include "audio_files/audio_import.h"

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "audio_files/audio_file_lookup.h"
#include "audio_fixture.h"
#include "common/log.h"
#include "database/repositories/recording.h"
#include "files_fixture.h"
#include "platform/process/child_process.h"
#include "recording_files/unfinished_job.h"
#include "shared/job_slots.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

struct AudioImport : test::AudioFilesTest {
    test::TempDir src{"ql-import-src"};
    // Makes the tone on first use and reuses it for the rest of the test. It checks with EXPECT
    // because gtest's ASSERT macros can't be used in a function that returns a value.
    fs::path talk() {
        const auto p = src / "Talk.MP3";
        if (!fs::exists(p)) {
            EXPECT_TRUE(test::make_tone(p, 1.5));
        }
        return p;
    }
    // Returns once the import is accepted. Whether it succeeds is known only from a later
    // import-complete or import-error event.
    json start(const fs::path& source, const std::string& title) {
        return ok_json("start_import_audio_command",
                       {{"sourcePath", source.string()}, {"title", title}, {"language", nullptr}});
    }
    json final_event(const char* name) {
        auto payload = events->wait_for(name, 30s);
        EXPECT_TRUE(payload.has_value()) << "no " << name;
        // On a timeout this parses the text "null" instead of reading an empty optional, so the
        // failure is recorded without a crash at this line.
        return json::parse(payload.value_or("null"));
    }
};

TEST_F(AudioImport, Validation) {
    ASSERT_TRUE(test::make_tone(src / "cbr.mp3", 2.0, 44100, 1, {"-write_xing", "0"}));
    std::ofstream(src / "noext") << "x";
    std::ofstream(src / "empty.mp3");
    std::ofstream(src / "notes.mp3") << "meeting notes, not sound\n";
    {
        std::ofstream(src / "big.wav");
        // Extending the file sets its size without writing the bytes; on file systems with sparse
        // files it takes almost no disk space.
        fs::resize_file(src / "big.wav", MAX_IMPORT_BYTES + 1);
    }

    auto info = ok_json("validate_audio_file_command", {{"path", talk().string()}});
    EXPECT_EQ(info["path"], talk().string());
    // The filename comes without its extension, and the format is the extension in upper case.
    EXPECT_EQ(info["filename"], "Talk");
    EXPECT_EQ(info["format"], "MP3");
    EXPECT_EQ(info["size_bytes"], fs::file_size(talk()));
    EXPECT_NEAR(info["duration_seconds"].get<double>(), 1.5, 0.06);
    // Checks the raw text, where `{"path":` is the first 8 characters, because parsing into this
    // JSON type sorts the keys and would hide their order.
    EXPECT_EQ(ok("validate_audio_file_command", {{"path", talk().string()}}).substr(0, 8), R"({"path":)");

    // No length in the headers: measured by reading the stream.
    auto cbr = ok_json("validate_audio_file_command", {{"path", (src / "cbr.mp3").string()}});
    EXPECT_NEAR(cbr["duration_seconds"].get<double>(), 2.0, 0.06);

    struct Case {
        fs::path path;
        std::string error;
    };
    // big.wav is one byte over the limit, and its size still prints as 20.00GB after rounding. An
    // empty file gets its own message and isn't left to fail in the probe as notes.mp3 does.
    const Case cases[] = {
        {src / "missing.mp3", "File does not exist: " + (src / "missing.mp3").string()},
        // "." + the (empty) extension + ". Supported: …"
        {src / "noext", "Unsupported format: .. Supported: mp4, m4a, wav, mp3, flac, ogg, aac, mkv, webm, wma, opus, oga"},
        {src / "big.wav", "File too large: 20.00GB. Maximum supported size is 20GB"},
        {src / "empty.mp3", "File is empty"},
        {src / "notes.mp3", "Failed to probe audio format: Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(err("validate_audio_file_command", {{"path", c.path.string()}}), c.error);
    }
}

TEST_F(AudioImport, ImportsAFileAsAPendingRecording) {
    EXPECT_EQ(start(talk(), "Weekly sync"), json({{"message", "Import started"}}));
    const auto done = final_event("import-complete");
    EXPECT_EQ(done["title"], "Weekly sync");
    // An import copies the audio without transcribing it, so the recording starts with no segments
    // and stays "pending".
    EXPECT_EQ(done["segments_count"], 0);
    EXPECT_NEAR(done["duration_seconds"].get<double>(), 1.5, 0.06);
    const std::string id = done["meeting_id"];
    EXPECT_TRUE(id.starts_with("recording-"));

    std::vector<json> progress;
    for (const auto& e : events->events_named("import-progress")) progress.push_back(json::parse(e.payload));
    // Each step's words come with their key, so the page shows them in its own language.
    const auto step = [](const char* stage, int percent, const char* message, const char* key) {
        return json{{"stage", stage}, {"progress_percentage", percent}, {"message", message},
                    {"messageKey", {{"key", key}, {"text", message}, {"params", json::object()}}}};
    };
    // Comparing the whole list pins the number and order of the steps too, so a repeated or extra
    // event fails.
    EXPECT_EQ(progress, (std::vector<json>{
                            step("copying", 10, "创建会议文件夹...", "natImportCreatingFolder"),
                            step("copying", 40, "复制音频文件...", "natImportCopying"),
                            step("saving", 80, "保存会议信息...", "natImportSavingInfo"),
                            step("complete", 100, "导入完成", "natImportDone"),
                        }));
    EXPECT_EQ(events->names().back(), "import-complete");
    // The slot has to be free by the time import-complete has been seen, or a page that starts
    // another import on that event would be refused.
    EXPECT_EQ(ok("is_import_in_progress_command"), "false");

    auto row = database::RecordingRepository::get_with_segments(pool(), id);
    // Two layers: the outer value says that the query worked, the inner one that a row was found.
    ASSERT_TRUE(row.has_value() && row->has_value());
    const auto& rec = (*row)->recording;
    EXPECT_EQ(rec.status, "pending");
    EXPECT_EQ(rec.source, "import");
    EXPECT_EQ(rec.title, "Weekly sync");
    // The cast drops the fraction of a millisecond, so 1.5079 s is stored as 1507 and not 1508.
    EXPECT_EQ(rec.duration_ms, static_cast<std::int64_t>(done["duration_seconds"].get<double>() * 1000));
    EXPECT_TRUE((*row)->segments.empty());

    const fs::path folder = *rec.folder_path;
    EXPECT_EQ(folder.parent_path(), recordings());
    EXPECT_TRUE(folder.filename().string().starts_with("Rec_"));
    // The copy is byte for byte, and the extension keeps its case: Talk.MP3 becomes audio.MP3.
    EXPECT_EQ(test::read_text(folder / "audio.MP3"), test::read_text(talk()));
    // The mark that lets the next start remove an interrupted copy is gone once the row exists.
    EXPECT_FALSE(fs::exists(folder / recording_files::UNFINISHED_JOB_MARKER));
    const auto transcripts = json::parse(test::read_text(folder / "transcripts.json"));
    EXPECT_EQ(transcripts["segments"], json::array());
    EXPECT_EQ(transcripts["total_segments"], 0);
    const auto meta_text = test::read_text(folder / "metadata.json");
    const auto meta = json::parse(meta_text);
    // The clock value can't be known in advance, so it is read back from the file and used to
    // build the whole text again. The comparison then covers the remaining fields, the key order
    // and the spacing.
    auto stamp = time::parse_rfc3339(meta["created_at"].get<std::string>());
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(meta_text, import_metadata_text(id, "Weekly sync", done["duration_seconds"], "audio.MP3", "import", *stamp));
}

// Containers whose audio track states no length of its own: the stored duration is the file's
// real length (as ffprobe reads it), not 0.
TEST_F(AudioImport, StoresTheRealDurationOfUntimedContainers) {
    struct Case {
        const char* name;
        std::vector<std::string> codec;
    };
    const Case cases[] = {
        {"a.webm", {}},
        {"a.mkv", {}},  // Matroska holding audio alone
        {"a.aac", {"-f", "adts"}},
        {"a.mp3", {"-write_xing", "0"}},
    };
    // Events pile up over the loop, so each round waits for one more import-complete than the
    // last; waiting for the first again would return the earlier file's payload.
    int imported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = src / c.name;
        ASSERT_TRUE(test::make_tone(source, 2.5, 44100, 1, c.codec));
        auto probe = platform::process::run_child({"/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration",
                                                                        "-of", "default=noprint_wrappers=1:nokey=1",
                                                                        source.string()}});
        ASSERT_TRUE(probe && probe->success());
        // The ffprobe options strip the key and the section wrapper, leaving a bare number for
        // stod.
        const double expected = std::stod(probe->out);
        start(source, c.name);
        auto payload = events->wait_for("import-complete", 30s, ++imported);
        ASSERT_TRUE(payload.has_value());
        const auto done = json::parse(*payload);
        auto row = database::RecordingRepository::get_with_segments(pool(), done["meeting_id"].get<std::string>());
        ASSERT_TRUE(row.has_value() && row->has_value());
        ASSERT_TRUE((*row)->recording.duration_ms.has_value());
        EXPECT_NEAR(static_cast<double>(*(*row)->recording.duration_ms) / 1000.0, expected, 0.1);
    }
}

// Ogg files named as Opus and Ogg audio usually are: imported, found in their folder and
// decoded whole, with the length ffmpeg gave them.
TEST_F(AudioImport, ImportsOpusAndOgaFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        const char* format;
    };
    const Case cases[] = {
        {"Standup.opus", {"-c:a", "libopus"}, "OPUS"},
        {"Standup.oga", {"-c:a", "libvorbis"}, "OGA"},
        {"Loud.OPUS", {"-c:a", "libopus", "-f", "ogg"}, "OPUS"},
    };
    int imported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = src / c.name;
        ASSERT_TRUE(test::make_tone(source, 2.0, 48000, 1, c.codec));
        auto info = ok_json("validate_audio_file_command", {{"path", source.string()}});
        // The format follows the extension and not the codec, so Vorbis audio in a .oga file is
        // reported as OGA.
        EXPECT_EQ(info["format"], c.format);
        EXPECT_NEAR(info["duration_seconds"].get<double>(), 2.0, 0.06);

        start(source, c.name);
        auto payload = events->wait_for("import-complete", 30s, ++imported);
        ASSERT_TRUE(payload.has_value()) << "no import-complete";
        auto row = database::RecordingRepository::get_with_segments(pool(), json::parse(*payload)["meeting_id"].get<std::string>());
        ASSERT_TRUE(row.has_value() && row->has_value());
        const fs::path folder = *(*row)->recording.folder_path;
        // Looks the file up in the stored folder as later readers would, which ties the extensions
        // that import accepts to those the lookup knows.
        auto audio = find_recording_audio_file(folder);
        ASSERT_TRUE(audio.has_value()) << audio.error().message;
        EXPECT_EQ(test::read_text(*audio), test::read_text(source));
        auto decoded = decode_audio_file(audio->string());
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_NEAR(decoded->duration_seconds, 2.0, 0.06);
    }
}

TEST(ImportMetadata, Golden) {
    const auto t = time::parse_rfc3339("2026-03-01T08:30:05.120+00:00");
    ASSERT_TRUE(t.has_value());
    // One timestamp fills both completed_at and created_at. Keys are in alphabetical order with an
    // indent of two, and the text ends without a newline.
    EXPECT_EQ(import_metadata_text("recording-1", "Talk", 12.5, "audio.m4a", "import", *t),
              "{\n"
              "  \"audio_file\": \"audio.m4a\",\n"
              "  \"completed_at\": \"2026-03-01T08:30:05.120+00:00\",\n"
              "  \"created_at\": \"2026-03-01T08:30:05.120+00:00\",\n"
              "  \"duration_seconds\": 12.5,\n"
              "  \"meeting_id\": \"recording-1\",\n"
              "  \"meeting_name\": \"Talk\",\n"
              "  \"source\": \"import\",\n"
              "  \"status\": \"completed\",\n"
              "  \"transcript_file\": \"transcripts.json\",\n"
              "  \"version\": \"1.0\"\n"
              "}");
    // A source without an extension falls back to mp4; otherwise the extension is kept as written.
    EXPECT_EQ(import_audio_file_name("/x/noext"), "audio.mp4");
    EXPECT_EQ(import_audio_file_name("/x/a.Wav"), "audio.Wav");
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so these two
    // inputs need their own results: NaN becomes 0 and 1e300 stops at INT64_MAX. Ordinary values
    // are cut, not rounded.
    EXPECT_EQ(duration_to_ms(1.9999), 1999);
    EXPECT_EQ(duration_to_ms(std::nan("")), 0);
    EXPECT_EQ(duration_to_ms(1e300), INT64_MAX);
}

TEST_F(AudioImport, CancelAtEitherPointLeavesNothing) {
    for (int percent : {10, 40}) {
        SCOPED_TRACE(percent);
        events->clear();
        // Cancelling from inside the progress listener ties the request to one exact step, with no
        // timing involved. The lambda refers to the loop's own variable, so it is removed again
        // before the round ends.
        auto listener = runtime::EventBus::global().listen("import-progress", [&](const std::string& payload) {
            if (json::parse(payload)["progress_percentage"] == percent) (void)ok("cancel_import_command");
        });
        start(talk(), "Cancelled");
        EXPECT_EQ(final_event("import-error"), json({{"error", "Import cancelled"}}));
        runtime::EventBus::global().unlisten(listener);
        // Cancelled at 10, the job stops before it reports 40, so one event is seen; cancelled at
        // 40, it has reported 10 and 40. The saving step at 80 isn't reached in either round.
        EXPECT_EQ(events->count("import-progress"), percent == 10 ? 1u : 2u);
        // At 40 the meeting folder has already been announced as being created, so the cancel has
        // to remove it as well as stop the copy.
        EXPECT_EQ(meeting_folders(), 0u);
    }
    EXPECT_EQ(err("cancel_import_command"), "No import in progress");
    EXPECT_EQ(ok("is_import_in_progress_command"), "false");
}

TEST_F(AudioImport, SecondStartIsRefusedWhileOneRuns) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the import inside its first progress event until the test releases it, so the second
    // start is certain to meet a running job. The future is shared because the listener is called
    // for later steps too; once released, it lets them straight through.
    auto listener = runtime::EventBus::global().listen("import-progress", [released](const std::string&) {
        released.wait();
    });
    start(talk(), "First");
    EXPECT_EQ(ok("is_import_in_progress_command"), "true");
    EXPECT_EQ(err("start_import_audio_command", {{"sourcePath", talk().string()}, {"title", "Second"}}),
              "Import already in progress");
    // Has to come before the wait for completion, since the import stays blocked until then.
    release.set_value();
    final_event("import-complete");
    runtime::EventBus::global().unlisten(listener);
    // The refused start leaves no events behind: one completion in total and no error from the
    // second attempt.
    EXPECT_EQ(events->count("import-complete"), 1u);
    EXPECT_EQ(events->count("import-error"), 0u);
}

TEST_F(AudioImport, WithoutAppStateNoFolderIsLeft) {
    // A separate bus with its own capture, because the bare handle reports there and not to the
    // fixture's events.
    runtime::EventBus bus;
    auto capture = std::make_shared<test::EventCapture>();
    bus.add_sink("t", capture);
    dispatch::AppHandle bare(bus);
    // The start is accepted even without app state; the failure shows up later, as an event.
    ASSERT_TRUE(start_import(bare, {talk().string(), "No state"}).has_value());
    auto payload = capture->wait_for("import-error", 30s);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(json::parse(*payload), json({{"error", "App state not available"}}));
    EXPECT_EQ(meeting_folders(), 0u);

    // That this start is accepted shows the failed job before it gave up its slot.
    ASSERT_TRUE(start_import(bare, {(src / "gone.mp3").string(), "Gone"}).has_value());
    // The capture still holds the first error, so this waits for the second.
    payload = capture->wait_for("import-error", 30s, 2);
    ASSERT_TRUE(payload.has_value());
    // With the key its page translates.
    const std::string gone = "Source file not found: " + (src / "gone.mp3").string();
    EXPECT_EQ(json::parse(*payload),
              json({{"error", gone},
                    {"errorKey", {{"key", "natImportSourceMissing"}, {"text", gone}, {"params", {{"path", (src / "gone.mp3").string()}}}}}}));
}

// A FIFO handed to the import or its validation is refused at once and blocks no later import.
TEST_F(AudioImport, AFifoIsRefusedAndHoldsNoSlot) {
    const fs::path fifo = src / "pipe.mp3";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // check that opened the file first would hang the import and keep its slot.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string expected = "not a regular file: '" + fifo.string() + "'";
    EXPECT_EQ(err("validate_audio_file_command", {{"path", fifo.string()}}), expected);
    // The start itself is accepted; the refusal arrives as import-error with the same text that
    // validation gives.
    start(fifo, "Pipe");
    EXPECT_EQ(final_event("import-error"), json({{"error", expected}}));
    EXPECT_EQ(meeting_folders(), 0u);
    events->clear();
    // A normal import completes afterwards, which it could not do if the refused job still held
    // the slot.
    start(talk(), "After");
    final_event("import-complete");
}

}  // namespace
}  // namespace ql::audio_files
