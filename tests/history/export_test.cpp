/*
 * Saves recordings through the dispatcher, exports them as text, subtitles, Markdown or summary,
 * and compares the reply and the written file with exact expected text. A typical test takes the
 * recording id from the save reply, passes it to an export command and reads the file at the
 * expected or replied path. The export folder comes from the call, the export.default_dir setting
 * or the recording's own folder. That setting lives in the test's database, so its value carries
 * over from one step to the next within a test. The clock, Markdown and file name helpers are also
 * called directly, without a command.
 */
#include <fstream>
#include <sstream>

#include "history/export_formats.h"
#include "history/export_paths.h"
#include "history_fixture.h"
#include "support/test_io.h"

namespace ql::history {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Export : test::HistoryTest {
    // Only a path: a test that needs the folder on disk creates it first.
    fs::path meeting = fx.dir / "meetings" / "weekly";

    // A recording with one segment per entry of `sources`, 1 s apart.
    std::string add(const std::string& title, const std::vector<std::string>& sources, json folder = nullptr) {
        // Segment ids restart at "0" for each recording, so two recordings added in one test send
        // the same ids. No end_ms is given, which is why the subtitle tests expect a default cue
        // length. Three sources give t0, t1 and t2 at 0, 1000 and 2000 ms.
        json lines = json::array();
        for (std::size_t i = 0; i < sources.size(); ++i)
            lines.push_back({{"id", std::to_string(i)}, {"text", "t" + std::to_string(i)},
                             {"start_ms", static_cast<std::int64_t>(1000 * i)}, {"source", sources[i]}});
        auto j = ok_json("api_save_transcript", {{"recordingTitle", title}, {"segments", lines}, {"folderPath", folder}});
        return j["recording_id"];
    }
    // An unset source or folder is sent as an explicit null, not left out of the arguments.
    json export_args(const std::string& id, json format, json source = nullptr, json out = nullptr) {
        return {{"recordingId", id}, {"format", std::move(format)}, {"source", std::move(source)}, {"outputDir", std::move(out)}};
    }
};

// One fixture recording, saved from the page, exported in every form into the default
// export folder and compared byte for byte.
TEST_F(Export, FixtureRecordingMatchesTheGoldenFiles) {
    fs::create_directories(meeting);
    // Each line carries an edge: a start before zero, a blank speaker or translation, padding
    // around a translation, a start 1 ms short of an hour with an end past it, and text that holds
    // a line break.
    const json lines = {
        {{"id", "s1"}, {"text", "before zero"}, {"start_ms", -500}, {"speaker", " "}, {"translation", "   "}},
        {{"id", "s2"}, {"text", "hi"}, {"start_ms", 65000}, {"end_ms", 66500}, {"speaker", "A"}, {"translation", "x"}},
        {{"id", "s3"}, {"text", "last second"}, {"start_ms", 3599999}, {"end_ms", 3601000}, {"speaker", ""},
         {"translation", " padded "}},
        {{"id", "s4"}, {"text", "late\nsecond line"}, {"start_ms", 3723004}, {"end_ms", 3725000}},
    };
    auto saved = ok_json("api_save_transcript",
                         {{"recordingTitle", "周会: 计划/Q2"}, {"segments", lines}, {"folderPath", meeting.string()}});
    const std::string id = saved["recording_id"];
    // The creation time is fixed after saving because the Markdown head prints it; the time of the
    // run would never match a stored file.
    fx.exec("UPDATE recordings SET created_at = '2025-03-01T09:30:00+08:00' WHERE id = '" + id + "'");

    // The test creates neither level of this path, so the first export has to make both.
    const fs::path out = fx.dir / "exports" / "nested";
    ok("api_save_setting", {{"key", "export.default_dir"}, {"value", out.string()}});
    const fs::path golden = QL_HISTORY_GOLDEN_DIR;
    const struct {
        const char* format;
        const char* file;
        const char* golden;
    } cases[] = {{"txt", "周会_ 计划_Q2.txt", "weekly.txt"},
                 {"srt", "周会_ 计划_Q2.srt", "weekly.srt"},
                 {"markdown", "周会_ 计划_Q2.md", "weekly.md"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto reply = ok("api_export_recording", export_args(id, c.format));
        // The reply is compared as text. The expected object is dumped with its keys in sorted
        // order, so "path" must come before "status" in the reply too.
        EXPECT_EQ(reply, json({{"path", (out / c.file).string()}, {"status", "success"}}).dump());
        const std::string expected = test::read_file(golden / c.golden);
        // An empty golden text would match an empty export, so the comparison is not reached
        // without real content.
        ASSERT_FALSE(expected.empty()) << "golden file " << c.golden;
        EXPECT_EQ(test::read_file(out / c.file), expected);
    }

    // The content mixes \n and \r\n on purpose: a summary must reach the file byte for byte, with
    // no line ending rewritten.
    const std::string summary = "## 要点\n\n- 一\r\n- two";
    // A summary export answers with the bare path as a JSON string, where a recording export
    // answers with an object.
    auto path = ok_json("summary_export_markdown", {{"recordingId", id}, {"content", summary}});
    EXPECT_EQ(path, (out / "周会_ 计划_Q2_AI总结.md").string());
    EXPECT_EQ(test::read_file(out / "周会_ 计划_Q2_AI总结.md"), summary);
    // The recording has an existing folder of its own, yet the setting wins over it.
    EXPECT_FALSE(fs::exists(meeting / "周会_ 计划_Q2.txt"));
}

// A speaker the user renamed is exported under the name (speakers.json), the others keep their ids.
TEST_F(Export, RenamedSpeakersReachTheExports) {
    // The folder must exist before speakers.json is written, since an ofstream creates no
    // directories.
    fs::create_directories(meeting);
    const json lines = {{{"id", "s1"}, {"text", "hello"}, {"start_ms", 0}, {"speaker", "S1"}},
                        {{"id", "s2"}, {"text", "hi"}, {"start_ms", 1000}, {"speaker", "S2"}}};
    auto saved = ok_json("api_save_transcript",
                         {{"recordingTitle", "Named"}, {"segments", lines}, {"folderPath", meeting.string()}});
    const std::string id = saved["recording_id"];
    // The temporary stream is closed at the end of this statement, so the names are on disk before
    // the export runs. S2 is mapped to an empty name, which counts as not renamed: its id is
    // printed.
    std::ofstream(meeting / "speakers.json") << R"({"S1": "Alice", "S2": ""})";
    const fs::path out = fx.dir / "named";
    auto txt = ok_json("api_export_recording", export_args(id, "txt", nullptr, out.string()));
    EXPECT_EQ(test::read_file(txt["path"].get<std::string>()), "Named\n\n[00:00] Alice: hello\n[00:01] S2: hi\n");
    auto md = ok_json("api_export_recording", export_args(id, "markdown", nullptr, out.string()));
    const std::string text = test::read_file(md["path"].get<std::string>());
    // The creation time in the head is not fixed here, so only the lines are looked for. With no
    // language passed, the full-width colon follows the speaker.
    EXPECT_NE(text.find("- **[00:00] Alice**：hello\n- **[00:01] S2**：hi\n"), std::string::npos) << text;
}

// The labels a Markdown export writes and a summary export's file name follow the language of
// the page that asks; the page's own texts (title, lines, summary) go in unchanged.
TEST_F(Export, LabelsAndSummaryNameFollowThePageLanguage) {
    const json lines = {{{"id", "s1"}, {"text", "hello"}, {"start_ms", 65000}, {"speaker", "Alice"}}};
    auto saved = ok_json("api_save_transcript",
                         {{"recordingTitle", "Weekly"}, {"segments", lines}, {"folderPath", meeting.string()}});
    const std::string id = saved["recording_id"];
    // 10570 ms prints as 00:10: the part below a second is cut, where rounding would give 00:11.
    fx.exec("UPDATE recordings SET created_at = '2025-03-01T09:30:00+00:00', duration_ms = 10570 WHERE id = '" + id +
            "'");
    const fs::path out = fx.dir / "by-language";
    // Punctuation changes with the labels: English and Korean rows use the plain colon, the two
    // Chinese forms and Japanese the full-width one, in the transcript line as well as in the
    // head.
    const struct {
        const char* lang;
        const char* head;
        const char* line;
        const char* summary;
    } cases[] = {
        {"en", "- Created: 2025-03-01 09:30:00\n- Duration: 00:10\n", "- **[01:05] Alice**: hello\n", "Weekly_AI summary.md"},
        {"zh", "- 创建时间：2025-03-01 09:30:00\n- 时长：00:10\n", "- **[01:05] Alice**：hello\n", "Weekly_AI总结.md"},
        {"zh-Hant", "- 建立時間：2025-03-01 09:30:00\n- 時長：00:10\n", "- **[01:05] Alice**：hello\n", "Weekly_AI總結.md"},
        {"ja", "- 作成日時：2025-03-01 09:30:00\n- 長さ：00:10\n", "- **[01:05] Alice**：hello\n", "Weekly_AI要約.md"},
        {"ko", "- 생성 시간: 2025-03-01 09:30:00\n- 길이: 00:10\n", "- **[01:05] Alice**: hello\n", "Weekly_AI 요약.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        json args = export_args(id, "markdown", nullptr, out.string());
        args["lang"] = c.lang;
        auto reply = ok_json("api_export_recording", args);
        const std::string md = test::read_file(reply["path"].get<std::string>());
        // The whole file is compared, so an extra or missing blank line around the head and the
        // rule fails too.
        EXPECT_EQ(md, std::string("# Weekly\n\n") + c.head + "\n---\n\n" + c.line);
        // Removing the file frees the name Weekly.md for the next language instead of leaving
        // numbered copies. The summary files can stay, because their names differ in each row.
        fs::remove(reply["path"].get<std::string>());

        auto path = ok_json("summary_export_markdown",
                            {{"recordingId", id}, {"content", "s"}, {"outputDir", out.string()}, {"lang", c.lang}});
        EXPECT_EQ(path, (out / c.summary).string());
        EXPECT_EQ(test::read_file(out / c.summary), "s");
    }
}

// The short form shows hours only from one hour on, while the subtitle form has hours and
// milliseconds at all times. Negative times become zero, and lower units are cut, not rounded:
// 3'599'999 ms stays 59:59. 3'723'004 ms is 1 h, 2 min, 3 s and 4 ms. Hours may grow past two
// digits, as 360'000'000 ms gives 100.
TEST_F(Export, ClockForms) {
    const struct {
        std::int64_t ms;
        const char* short_form;
        const char* subtitle;
    } cases[] = {
        {-500, "00:00", "00:00:00,000"},          {0, "00:00", "00:00:00,000"},
        {65'000, "01:05", "00:01:05,000"},        {3'599'999, "59:59", "00:59:59,999"},
        {3'600'000, "01:00:00", "01:00:00,000"},  {3'723'004, "01:02:03", "01:02:03,004"},
        {360'000'000, "100:00:00", "100:00:00,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(short_clock(c.ms), c.short_form);
        EXPECT_EQ(subtitle_clock(c.ms), c.subtitle);
    }

    // A stored zero is a known duration and prints as 00:00; only a missing one gets the word for
    // unknown.
    const struct {
        std::optional<std::int64_t> duration;
        const char* line;
    } durations[] = {{3'600'000, "- 时长：01:00:00\n"}, {0, "- 时长：00:00\n"}, {std::nullopt, "- 时长：未知\n"}};
    for (const auto& d : durations) {
        database::Recording r{.title = "t", .duration_ms = d.duration};
        auto md = export_markdown(r, {});
        EXPECT_NE(md.find(d.line), std::string::npos) << md;
    }
}

// The name is cut to 80 characters before its end is trimmed. Eighty dots and "abc" lose the
// letters in the cut, then the dots in the trim, and fall back to "recording"; 79 letters, a space
// and "b" lose the "b" and then the space. Trimming first would give other names.
TEST_F(Export, SanitizeFileName) {
    // Replacement works by character, not by byte: the nine forbidden characters between x and y
    // give nine underscores, though U+0085 takes two bytes. A device name is matched in lower case
    // and before the dot too, so "aux.notes" gets a prefix, while COM10 and CONSOLE are only
    // longer look-alikes. The joiner inside an emoji sequence stays, unlike the other invisible
    // characters.
    const struct {
        std::string title;
        std::string name;
    } cases[] = {
        {"a/b:c?", "a_b_c_"},
        {"x\"*<>\\|\x01\x7f\u0085y", "x_________y"},
        {"aux.notes", "_aux.notes"},
        {" lpt3 ", "_lpt3"},
        {"COM10", "COM10"},
        // Invisible format characters go: "notes\u202Etxt.exe" would show as "notesexe.txt".
        {"notes\u202Etxt.exe", "notestxt.exe"},
        {"a\u200Bb\u2066c\u2069\uFEFFd\u00AD", "abcd"},
        {"\u202E\u202D", "recording"},
        {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},
        {"CONSOLE", "CONSOLE"},
        {"...", "recording"},
        {"   ", "recording"},
        {"\u3000name. . ", "name"},
        {std::string(80, '.') + "abc", "recording"},
        {std::string(79, 'a') + " b", std::string(79, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(sanitize_file_name(c.title), c.name);
    }
    // Each of these characters takes three bytes in UTF-8, so 80 of them are the first 240 bytes
    // of the 300 built here.
    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "会";
    EXPECT_EQ(sanitize_file_name(chinese), chinese.substr(0, 240)) << "80 characters, not bytes";
}

// Several calls are wrong in more than one way, and the message shows which check comes first:
// segments before format, and format before folder.
TEST_F(Export, ChecksRunInOrderAndChooseTheFolder) {
    const std::string live = add("Live", {"realtime", "realtime"});
    EXPECT_EQ(err("api_export_recording", export_args(live, "txt", "offline_asr", "/tmp")),
              "No segments to export for the selected source");
    EXPECT_EQ(err("api_export_recording", export_args(live, "docx", "offline_asr")),
              "No segments to export for the selected source")
        << "segments are checked before the format";
    // The format is not trimmed: the leading space makes it unknown and shows up in the message as
    // a second space.
    EXPECT_EQ(err("api_export_recording", export_args(live, " txt")),
              "Unsupported export format:  txt. Use txt, srt or markdown.");
    // Letter case does not matter for a format, and the message quotes the lowered form.
    EXPECT_EQ(err("api_export_recording", export_args(live, "PDF")),
              "Unsupported export format: pdf. Use txt, srt or markdown.");
    EXPECT_EQ(err("api_export_recording", export_args("nope", "txt")), "Recording not found: nope");
    EXPECT_EQ(err("summary_export_markdown", {{"recordingId", "nope"}, {"content", ""}}), "Recording not found: nope");
    EXPECT_EQ(err("api_export_recording", export_args(live, "txt")),
              "No export directory available: set one in Settings or pass output_dir")
        << "no outputDir, no setting and no meeting folder";

    // A blank outputDir and a blank setting fall through to the meeting folder; "realtime"
    // takes every segment that is not offline.
    ok("api_save_setting", {{"key", "export.default_dir"}, {"value", " \t"}});
    fs::create_directories(meeting);
    // The middle segment is the offline one, so a selection by source has to skip over it or pick
    // it out.
    const std::string mixed = add("Mixed", {"realtime", "offline_asr", "imported"}, meeting.string());
    auto j = ok_json("api_export_recording", export_args(mixed, "TXT", "realtime", "  "));
    EXPECT_EQ(j["path"], (meeting / "Mixed_realtime.txt").string());
    // t1 is left out and t2 keeps its own time of 2 s; the remaining lines are not moved together.
    EXPECT_EQ(test::read_file(meeting / "Mixed_realtime.txt"), "Mixed\n\n[00:00] t0\n[00:02] t2\n");

    const fs::path missing = fx.dir / "new" / "deeper";
    // The row order matters. An unknown source and a null one both select all segments and add no
    // suffix, so the third export meets the second one's file and becomes "(2)". Cues are numbered
    // from 1 within the selection, and one without an end lasts 2 s: t1 runs from 1 s to 3 s.
    const struct {
        json source;
        const char* file;
        const char* body;
    } selections[] = {{"offline_asr", "Mixed_offline.srt", "1\n00:00:01,000 --> 00:00:03,000\nt1\n\n"},
                      {"other", "Mixed.srt", "1\n00:00:00,000 --> 00:00:02,000\nt0\n\n"},
                      {nullptr, "Mixed (2).srt", "1\n00:00:00,000 --> 00:00:02,000\nt0\n\n"}};
    for (const auto& s : selections) {
        SCOPED_TRACE(s.source.dump());
        j = ok_json("api_export_recording", export_args(mixed, "srt", s.source, missing.string()));
        EXPECT_EQ(j["path"], (missing / s.file).string());
        EXPECT_TRUE(test::read_file(missing / s.file).starts_with(s.body));
    }
    // The three cues have equal length, with one-digit numbers, fixed-width times and two-letter
    // texts, so the size alone proves that three were written.
    EXPECT_EQ(test::read_file(missing / "Mixed (2).srt").size(),
              3 * std::string("1\n00:00:00,000 --> 00:00:02,000\nt0\n\n").size())
        << "all three segments, beside the first export";
    EXPECT_EQ(test::read_file(missing / "Mixed.srt"), test::read_file(missing / "Mixed (2).srt"))
        << "the first export is kept";

    // A file where the folder should be.
    std::ofstream(fx.dir / "plain") << "x";
    // "md" is accepted as a format besides "markdown". A directory cannot be made below a regular
    // file, so the call fails before anything is written.
    auto e = err("api_export_recording", export_args(mixed, "md", nullptr, (fx.dir / "plain" / "sub").string()));
    EXPECT_TRUE(e.starts_with("Failed to create export directory: ")) << e;
    // A folder where nothing can be created.
    e = err("api_export_recording", export_args(mixed, "md", nullptr, "/proc/self"));
    // /proc/self already exists as a directory on Linux, so the folder step passes and the failure
    // comes from creating the file.
    EXPECT_TRUE(e.starts_with("Failed to write export file: ")) << e;
    e = err("summary_export_markdown", {{"recordingId", mixed}, {"content", "s"}, {"outputDir", "/proc/self"}});
    EXPECT_TRUE(e.starts_with("Failed to write summary export: ")) << e;
}

// Same-named recordings, a title that names a side file, and a user's own file: each export takes a
// free name and nothing already there is replaced.
TEST_F(Export, NeverReplacesAFile) {
    const fs::path out = fx.dir / "exports";
    fs::create_directories(out);
    ok("api_save_setting", {{"key", "export.default_dir"}, {"value", out.string()}});
    // The two recordings differ in their number of segments, so the file contents show which
    // export is whose.
    const std::string first = add("Weekly sync", {"realtime", "realtime"});
    const std::string second = add("Weekly sync", {"realtime"});
    EXPECT_EQ(ok_json("api_export_recording", export_args(first, "txt"))["path"], (out / "Weekly sync.txt").string());
    EXPECT_EQ(ok_json("api_export_recording", export_args(second, "txt"))["path"], (out / "Weekly sync (2).txt").string());
    // Read after the second export, so it also proves that the first file was left as it was.
    EXPECT_EQ(test::read_file(out / "Weekly sync.txt"), "Weekly sync\n\n[00:00] t0\n[00:01] t1\n");
    EXPECT_EQ(test::read_file(out / "Weekly sync (2).txt"), "Weekly sync\n\n[00:00] t0\n");

    // A free name is looked for with its extension: the .txt exports do not block this one, only
    // the file written here does.
    std::ofstream(out / "Weekly sync.srt") << "mine";
    EXPECT_EQ(ok_json("api_export_recording", export_args(first, "srt"))["path"], (out / "Weekly sync (2).srt").string());
    EXPECT_EQ(test::read_file(out / "Weekly sync.srt"), "mine");
    std::ofstream(out / "Weekly sync_AI总结.md") << "mine";
    // The number goes after the summary label and before the extension.
    EXPECT_EQ(ok_json("summary_export_markdown", {{"recordingId", first}, {"content", "s"}}),
              (out / "Weekly sync_AI总结 (2).md").string());
    EXPECT_EQ(test::read_file(out / "Weekly sync_AI总结.md"), "mine");

    // Into the meeting's own folder: neither its saved summary nor the name a later summary takes.
    ok("api_save_setting", {{"key", "export.default_dir"}, {"value", ""}});
    fs::create_directories(meeting);
    // The title "_summary" with the suffix "_realtime" and ".md" spells exactly the name under
    // which a saved summary is kept.
    std::ofstream(meeting / "_summary_realtime.md") << "saved summary";
    const std::string odd = add("_summary", {"realtime", "offline_asr"}, meeting.string());
    EXPECT_EQ(ok_json("api_export_recording", export_args(odd, "md", "realtime"))["path"],
              (meeting / "_summary_realtime (2).md").string());
    EXPECT_EQ(test::read_file(meeting / "_summary_realtime.md"), "saved summary");
    // No _summary_offline.md exists yet, but the export still moves on to "(2)": the name itself
    // is reserved, so a summary saved later finds it free.
    EXPECT_EQ(ok_json("api_export_recording", export_args(odd, "md", "offline_asr"))["path"],
              (meeting / "_summary_offline (2).md").string());
    EXPECT_FALSE(fs::exists(meeting / "_summary_offline.md"));
}

}  // namespace
}  // namespace ql::history
