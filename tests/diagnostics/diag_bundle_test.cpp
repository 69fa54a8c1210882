/*
 * Checks the text of the diagnostic log bundle against log files built in a temporary folder. The
 * tests write files, set their ages where order or time windows matter, then compare headers, byte
 * counts and contents. build_diag_log takes a file count, a number of hours, and the start and end
 * of a period, in that order. Periods rest on the stamps of single lines, so the last test pins
 * down which stamps count and how times are printed.
 */
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "diagnostics/diag_bundle.h"
#include "diagnostics/log_time.h"
#include "log_fixture.h"
#include "platform/process/system_facts.h"
#include "support/child_process.h"

namespace ql::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LogFolder;

// Counts matches that do not overlap. part must not be empty: find would return the same position
// again and the loop would not end.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A line whose stamp is in the period for any time zone without a change on that day.
std::string stamped(std::size_t length) {
    // The stamp with its trailing space takes 26 characters, so a shorter length would cut it. The
    // result is length + 1 bytes.
    std::string line = "[2025-03-01 12:00:00.000] ";
    line.resize(length, '.');  // not a base64 run, so masking keeps the size
    return line + "\n";
}
// Used as both start and end, it makes a period of a single millisecond that still takes in the
// stamped lines, as both ends count.
std::int64_t period_stamp() { return *line_stamp_ms(stamped(30)); }

std::string repeat(const std::string& line, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += line;
    return out;
}

TEST(DiagBundle, NewestRunsByDefaultCurrentFirstAndMasked) {
    LogFolder f;
    f.log(f.current(), {"current run", "sent Bearer abcdefghij to /srv"});
    f.log(f.dir() / "app_b.log", {"run b"});
    f.log(f.dir() / "app_c.log", {"run c"});
    LogFolder::write(f.dir() / "notes.txt", "not a log");
    LogFolder::write(f.dir() / "UPPER.LOG", "wrong case");
    // The current file is the oldest here: it still comes first.
    LogFolder::touch(f.current(), 3h);
    // With no arguments the bundle holds two files: the current one despite its age, then app_b at
    // 60 s. app_c at 120 s would be the third and drops out.
    LogFolder::touch(f.dir() / "app_b.log", 60s);
    LogFolder::touch(f.dir() / "app_c.log", 120s);

    const std::string bundle = build_diag_log(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(bundle.starts_with("==== Quorumlane 诊断日志 ====\n版本: 0.2.1\n系统: linux x86_64\n时间: ")) << bundle;
    EXPECT_NE(bundle.find("\n范围: 最近 2 次运行（按文件数，每文件 ≤320KB）\n文件数: 2\n"), std::string::npos);
    const std::string current = test::read_text(f.current());
    // The header gives the size of the file as stored, before masking shortens the token to three
    // stars.
    const auto first = bundle.find(fmt::format("\n---- [1] ~/logs/app_current.log （尾部 {} 字节）----\n", current.size()));
    const auto second = bundle.find("\n---- [2] ~/logs/app_b.log （尾部 ");
    ASSERT_NE(first, std::string::npos) << bundle;
    ASSERT_NE(second, std::string::npos) << bundle;
    EXPECT_LT(first, second);
    EXPECT_NE(bundle.find("Bearer ***"), std::string::npos);
    EXPECT_EQ(bundle.find("abcdefghij"), std::string::npos);
    for (const char* absent : {"run c", "not a log", "wrong case"}) EXPECT_EQ(bundle.find(absent), std::string::npos) << absent;
    EXPECT_TRUE(bundle.ends_with("run b\n"));
}

TEST(DiagBundle, TheFirstGivenSelectionWinsAndCountsAreClamped) {
    LogFolder f;
    f.log(f.current(), {"current"});
    for (int i = 0; i < 21; ++i) {
        const auto file = f.dir() / fmt::format("app_{:02}.log", i);
        LogFolder::write(file, "line\n");
        LogFolder::touch(file, std::chrono::seconds(10 + i));
    }
    LogFolder::write(f.dir() / "app_old.log", "old\n");
    LogFolder::touch(f.dir() / "app_old.log", 3h);
    const std::int64_t four_hours_ago = now_ms() - 4 * 3600 * 1000;

    struct Case {
        const char* name;
        std::optional<std::uint64_t> max_files;
        std::optional<std::uint32_t> hours;
        std::optional<std::int64_t> since;
        std::string range;
        std::size_t files;
    };
    // The current file and the 21 numbered ones make 22 recent logs. The hour window matches those
    // and the period app_old as well, yet both stop at 20; a count of 1 would have left one file,
    // so it was ignored. The last range text ends after the tilde because no end was given.
    const Case cases[] = {
        {"0 becomes 1", 0, {}, {}, "最近 1 次运行（按文件数，每文件 ≤320KB）", 1},
        {"50 becomes 20", 50, {}, {}, "最近 20 次运行（按文件数，每文件 ≤320KB）", 20},
        {"hours beat the count", 1, 1, {}, "最近 1 小时（按时间窗，每文件 ≤320KB）", 20},
        {"the period beats both", 1, 1, four_hours_ago, "录音期间 " + format_local_ms(four_hours_ago) + " ~ ", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bundle = build_diag_log(c.max_files, c.hours, c.since, std::nullopt);
        EXPECT_NE(bundle.find("\n范围: " + c.range), std::string::npos) << bundle.substr(0, 300);
        EXPECT_NE(bundle.find(fmt::format("\n文件数: {}\n", c.files)), std::string::npos);
        EXPECT_EQ(count(bundle, "\n---- ["), c.files);
    }
    // The hours window leaves out a file last written before it.
    for (int i = 0; i < 19; ++i) fs::remove(f.dir() / fmt::format("app_{:02}.log", i));
    // Removing app_00 to app_18 leaves the current file, app_19 and app_20 inside the hour, hence
    // 3.
    const auto window = build_diag_log(std::nullopt, 1, std::nullopt, std::nullopt);
    EXPECT_NE(window.find("\n文件数: 3\n"), std::string::npos) << window;
    EXPECT_EQ(window.find("app_old.log"), std::string::npos);
}

TEST(DiagBundle, TailsStartAtACharacterWithinTheLimit) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string tail;
    };
    const std::string limit(LOG_TAIL_BYTES, 'a');
    // The third row is LOG_TAIL_BYTES + 2 bytes long: one for x, three for the character, the rest
    // a. The last LOG_TAIL_BYTES start at the character's second byte, so its two remaining bytes
    // are dropped and the tail ends up two short of the limit. In the fourth row the bad byte
    // becomes the three-byte replacement character.
    const Case cases[] = {
        {"exactly the limit", limit, limit},
        {"one byte more", "b" + limit, limit},
        {"a cut character", "x中" + std::string(LOG_TAIL_BYTES - 2, 'a'), std::string(LOG_TAIL_BYTES - 2, 'a')},
        {"invalid bytes", "ok\xff\n", "ok\xEF\xBF\xBD\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogFolder::write(dir / "f.log", c.bytes);
        auto tail = read_log_tail(dir / "f.log");
        ASSERT_TRUE(tail.has_value());
        EXPECT_EQ(tail->size(), c.tail.size());
        EXPECT_TRUE(*tail == c.tail);
    }
    EXPECT_FALSE(read_log_tail(dir / "missing.log").has_value());
}

TEST(DiagBundle, PeriodTakesStampedLinesWithTheirContinuations) {
    LogFolder f;
    // Has no stamped line above it, so it belongs to no moment and stays out of the period.
    LogFolder::write(f.current(), "orphan continuation\n");
    f.log(f.dir() / "app_quiet.log", {"quiet before"});
    // The pauses give each message its own millisecond; otherwise before or after could share a
    // stamp with an end of the period and be included.
    for (const char* m : {"before", "first in\ncontinued one\ncontinued two", "second in", "after"}) {
        std::this_thread::sleep_for(5ms);
        f.log(f.current(), {m});
    }
    // Its last write, set to two hours ago, is before the period, so it gets no section at all.
    // app_quiet was written to later and keeps a section of 0 bytes.
    f.log(f.dir() / "app_stale.log", {"stale"});
    LogFolder::touch(f.dir() / "app_stale.log", 2h);
    LogFolder::touch(f.dir() / "app_quiet.log", 0s);  // written to after its last line, within the period
    const auto since = test::stamp_of(f.current(), "first in");
    const auto until = test::stamp_of(f.current(), "second in");

    const auto bundle = build_diag_log(5, 5, since, until);
    EXPECT_NE(bundle.find(fmt::format("\n范围: 录音期间 {} ~ {}（按行抽取，每文件 ≤512KB）\n文件数: 2\n",
                                      format_local_ms(since), format_local_ms(until))),
              std::string::npos)
        << bundle;
    std::string expected;
    const auto text = test::read_text(f.current());
    // Cuts from the line after before through the end of second in, so the two continuation lines,
    // which carry no stamp, are part of the expected bytes.
    const auto from = text.find('\n', text.find("before")) + 1;
    const auto to = text.find('\n', text.find("second in")) + 1;
    expected = text.substr(from, to - from);
    EXPECT_NE(bundle.find(fmt::format("\n---- [1] ~/logs/app_current.log （录音期间 {} 字节）----\n{}", expected.size(),
                                      expected)),
              std::string::npos)
        << bundle;
    EXPECT_NE(expected.find("continued two\n"), std::string::npos);
    EXPECT_TRUE(bundle.ends_with("\n---- [2] ~/logs/app_quiet.log （录音期间 0 字节）----\n（该文件在录音期间没有日志行）\n"))
        << bundle;
    for (const char* absent : {"orphan", "before", "after", "stale"}) EXPECT_EQ(bundle.find(absent), std::string::npos) << absent;
}

TEST(DiagBundle, PeriodExtractIsCutBeforeItsLimit) {
    LogFolder f;
    const std::string line = stamped(1023);  // 1,024 bytes with its line feed
    struct Case {
        std::size_t lines;
        const char* header;
    };
    // 512 lines of 1,024 bytes make exactly 524,288, which fits. One more would go over, so it is
    // left out whole and the header says the extract was cut.
    const Case cases[] = {
        {512, "（录音期间 524288 字节）----\n"},
        {513, "（录音期间 524288 字节，达上限已截断）----\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        LogFolder::write(f.current(), repeat(line, c.lines));
        const auto bundle = build_diag_log(std::nullopt, std::nullopt, period_stamp(), period_stamp());
        EXPECT_NE(bundle.find(c.header), std::string::npos) << bundle.substr(0, 400);
        EXPECT_EQ(count(bundle, line), 512u);
    }
}

TEST(DiagBundle, PeriodReadingEndsAtALineThatIsNotUtf8) {
    LogFolder f;
    // C3 opens a two-byte UTF-8 sequence that 28 cannot complete, so reading stops and even the
    // good line after it is missing. The kept line counts 31 bytes: 26 for the stamp and space, 4
    // for the word, 1 for the line feed; the carriage return is gone.
    LogFolder::write(f.current(), "[2025-03-01 12:00:00.000] kept\r\n[2025-03-01 12:00:00.000] bad \xC3\x28\n"
                                  "[2025-03-01 12:00:00.000] after\n");
    const auto bundle = build_diag_log(std::nullopt, std::nullopt, period_stamp(), period_stamp());
    EXPECT_TRUE(bundle.ends_with("（录音期间 31 字节）----\n[2025-03-01 12:00:00.000] kept\n")) << bundle;
}

TEST(DiagBundle, NoFileIsStartedPastTheBundleLimit) {
    LogFolder f;
    for (int i = 1; i <= 5; ++i) {
        const auto file = i == 1 ? f.current() : f.dir() / fmt::format("app_{}.log", i);
        LogFolder::write(file, repeat(stamped(1023), 512));
        LogFolder::touch(file, std::chrono::seconds(i));
    }
    // Each file yields 524,288 bytes. Two make 1,048,576, below 1,500,000, so the third is still
    // started; three make 1,572,864, so the fourth is not.
    const auto bundle = build_diag_log(std::nullopt, std::nullopt, period_stamp(), period_stamp());
    EXPECT_NE(bundle.find("\n---- [3] "), std::string::npos);
    EXPECT_EQ(bundle.find("\n---- [4] "), std::string::npos);
    EXPECT_TRUE(bundle.ends_with("\n---- 已达诊断日志总量上限（1500000 字节），其余文件未附加 ----\n"));
}

TEST(DiagBundle, NothingFoundIsOneLine) {
    {
        LogFolder f;
        // Names a file that does not exist, in an empty folder. The message shows the home folder
        // as ~ and escapes the quote and the backslash.
        test::ScopedEnv log_file("APP_LOG_FILE", (f.dir() / "a\"b\\c.log").string());
        EXPECT_EQ(build_diag_log(3, std::nullopt, std::nullopt, std::nullopt),
                  "[diag] 未找到客户端日志文件（范围：最近 3 次运行（按文件数，每文件 ≤320KB）；APP_LOG_FILE=Some(\"~/logs/a\\\"b\\\\c.log\")）\n");
    }
    test::ScopedEnv log_file("APP_LOG_FILE", std::nullopt);
    if (app_log_dir()) {
        // Programs the tests run leave logs in the shared state folder: run this
        // case again from a clean copy of the test, in a clean working folder.
        if (std::getenv("QL_DIAG_CLEAN_COPY")) FAIL() << "a logs folder even beside the clean copy";
        test::TempDir copy;
        fs::create_directories(copy / "bin");
        fs::copy_file(*platform::executable_path(), copy / "bin" / "diagnostics_test");
        if (fs::exists(test::build_dir() / "lib")) fs::create_directory_symlink(test::build_dir() / "lib", copy / "lib");
        // The variable marks the child, so a logs folder found there fails the test instead of
        // starting another copy. The working and state folders lie inside the copy to keep
        // existing logs out of the search.
        const auto run = test::run_child({(copy / "bin" / "diagnostics_test").string(),
                                          "--gtest_filter=DiagBundle.NothingFoundIsOneLine"},
                                         {.cwd = copy.path(), .env = {{"QL_DIAG_CLEAN_COPY", "1"}, {"XDG_STATE_HOME", (copy / "state").string()}}});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        // A filter that matched nothing could also exit with 0, so the number of passed tests is
        // checked too.
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
        return;
    }
    EXPECT_EQ(build_diag_log(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
              "[diag] 未找到客户端日志文件（范围：最近 2 次运行（按文件数，每文件 ≤320KB）；APP_LOG_FILE=None）\n");
}

TEST(LineStamp, OnlyLocalTimesWithOneInstantAreStamps) {
    test::ScopedEnv tz("TZ", "Europe/Berlin");
    struct Case {
        const char* line;
        std::optional<std::int64_t> ms;
    };
    // Berlin jumps from 02:00 to 03:00 on 30 March 2025, so 02:30 does not exist, and goes from
    // 03:00 back to 02:00 on 26 October, so 02:30 occurs twice; neither gives a stamp. 03:30 that
    // day is after the change, at UTC+1, so it means 02:30 UTC. A stamp also needs the dot before
    // its milliseconds and the closing bracket, but no text after it.
    const Case cases[] = {
        {"[2025-03-30 01:59:59.250] x", 1743296399250},
        {"[2025-03-30 02:30:00.000] skipped by the change", std::nullopt},
        {"[2025-10-26 02:30:00.000] happens twice", std::nullopt},
        {"[2025-10-26 03:30:00.000] x", 1761445800000},
        {"[2025-02-30 10:00:00.000] no such day", std::nullopt},
        {"[2025-03-01 10:00:00,000] x", std::nullopt},
        {"[2025-03-01 10:00:00.000]", 1740819600000},
        {"[2025-03-01 10:00:00.000", std::nullopt},
        {"  continuation", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(line_stamp_ms(c.line), c.ms);
    }
    // Times are rounded down to the second: 999 ms stays in second 59, and -1 falls in the second
    // before the epoch, 00:59:59 at UTC+1. A value too large for a date is printed as the number
    // itself.
    EXPECT_EQ(format_local_ms(1743296399999), "2025-03-30 01:59:59");
    EXPECT_EQ(format_local_ms(-1), "1970-01-01 00:59:59");
    EXPECT_EQ(format_local_ms(INT64_MAX), std::to_string(INT64_MAX));
}

}  // namespace
}  // namespace ql::diagnostics
