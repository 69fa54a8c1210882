// The process entry as a user meets it: a copy of a program run in a fresh folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/child_process.h"

namespace ql::test {
namespace {
namespace fs = std::filesystem;

// Reads the bytes as they are, with no newline translation. A file that cannot be opened gives an
// empty string, so a test fails on the missing text and not on an exception.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Returns the files whose name starts with the prefix. Through the error code a missing folder
// gives an empty list instead of throwing.
std::vector<fs::path> files_matching(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

// Gives each test a fresh root with separate folders for the program, the XDG data, the XDG state
// and the current directory, so a file written to the wrong place shows by where it lies. run()
// starts the copied process_probe and returns its exit code, signal and error output; the tests
// then read the log and crash files it left, mostly under state_logs().
class ProcessEntry : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("ql-entry-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "state");
        fs::create_directories(root_ / "cwd");
        fs::copy_file(build_binary("process_probe"), exe());
        // The copy lies outside the build folder. With this link, bin/../lib still leads to the
        // build's libraries where there are any.
        if (fs::exists(build_dir() / "lib")) fs::create_directory_symlink(build_dir() / "lib", root_ / "lib");
    }
    // remove_all deletes the lib link itself and does not follow it, so the build's own folder
    // stays.
    void TearDown() override { fs::remove_all(root_); }

    fs::path exe() const { return root_ / "bin" / "process_probe"; }
    fs::path state_logs() const { return root_ / "state" / "quorumlane" / "logs"; }

    // Runs the probe in the given mode. In the environment map, nullopt means that the child gets
    // no such variable.
    ChildResult run(const std::string& mode, std::map<std::string, std::optional<std::string>> env = {}) {
        ChildOptions o;
        o.cwd = root_ / "cwd";
        o.env = std::move(env);
        o.env["QL_PROBE_MODE"] = mode;
        // try_emplace keeps an entry the caller already passed, even a nullopt, so a test can
        // replace or drop these three variables. The ones assigned with [] are the same for each
        // run.
        o.env.try_emplace("XDG_DATA_HOME", (root_ / "data").string());
        o.env.try_emplace("XDG_STATE_HOME", (root_ / "state").string());
        o.env.try_emplace("QUORUMLANE_LOG", std::nullopt);
        // Removed so that a value found by the log-file-env mode can only have been set by the
        // child process itself.
        o.env["APP_LOG_FILE"] = std::nullopt;
        // Our own handler reports the fault; the sanitizer's must not take it first.
        // Nor its own signal stacks: the program must give every thread one itself.
        o.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0:use_sigaltstack=0";
        return run_child({exe().string()}, o);
    }

    // Finds the single log of a run; the app_ prefix leaves crash files out. It uses EXPECT
    // because ASSERT cannot return from a function with a result, and it gives an empty path when
    // there is no log. A leftover log of an earlier run would count too, so tests that run in a
    // loop empty the folder first.
    fs::path only_log(const fs::path& dir) {
        auto logs = files_matching(dir, "app_");
        EXPECT_EQ(logs.size(), 1u) << dir;
        return logs.empty() ? fs::path() : logs.front();
    }

    fs::path root_;
};

TEST_F(ProcessEntry, LogFileHeaderAndStartLines) {
    auto r = run("");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path log = only_log(state_logs());
    EXPECT_TRUE(std::regex_match(log.filename().string(), std::regex(R"(app_\d{8}_\d{6}\.log)")));
    EXPECT_FALSE(fs::exists(state_logs() / ".quorumlane_log_write_test"));
    // Never beside the program, even where its folder is writable.
    EXPECT_FALSE(fs::exists(root_ / "bin" / "logs"));
    const std::string text = read_file(log);

    // The file opens with an empty line and a rule of 40 equals signs; the 0 in rfind allows a
    // match only at the very start.
    const std::string head = "\n" + std::string(40, '=') + "\nApplication log started at ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Application log started at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d\nLog file: (.*)\nSystem info: \{\n)")));
    // The dot does not match a newline, so the group holds just the rest of that line. The path in
    // the header has to be the file it was read from.
    EXPECT_EQ(m[1].str(), log.string());

    // Exactly the twelve keys, ascending, then the closing rule.
    const auto info_start = text.find("System info: {");
    // The closing brace stands alone at the start of a line. Ending the key search there keeps
    // later log lines out of it.
    const auto info_end = text.find("\n}\n", info_start);
    ASSERT_NE(info_end, std::string::npos);
    std::vector<std::string> keys;
    // Exactly two spaces and a colon mark a top-level key; the entries of cpu_features are
    // indented deeper and have no colon.
    std::regex key_re(R"re(\n  "([a-z_0-9]+)":)re");
    for (std::sregex_iterator it(text.begin() + info_start, text.begin() + info_end, key_re), end; it != end; ++it)
        keys.push_back((*it)[1]);
    EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "arch", "cpu_brand", "cpu_cores", "cpu_features",
                                              "cpu_frequency_mhz", "cpu_vendor", "family", "has_avx512", "hostname",
                                              "os", "total_memory_gb"}));
    // 3 characters for the brace between its two newlines, then 41 for the 40 equals signs and
    // their newline.
    EXPECT_EQ(text.substr(info_end, 3 + 41), "\n}\n" + std::string(40, '=') + "\n");

    // The search stops before the line number, so edits to process_entry.cpp do not break the
    // test.
    const auto starting = text.find("[INFO] [quorumlane src/app/process_entry.cpp:");
    ASSERT_NE(starting, std::string::npos);
    EXPECT_NE(text.find("] Starting application...\n", starting), std::string::npos);
    EXPECT_NE(text.find("] Unified log file: " + log.string() + "\n"), std::string::npos);
    EXPECT_LT(text.find("Starting application..."), text.find("Unified log file: "));
    // The header goes to standard error too.
    EXPECT_NE(r.err.find("System info: {"), std::string::npos);
}

TEST_F(ProcessEntry, PruningBeforeTheNewFile) {
    fs::create_directories(state_logs());
    auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 35; ++i) {
        const fs::path p = state_logs() / ((i % 4 == 0 ? "crash_old" : "app_old") + std::to_string(i) + (i % 3 ? ".log" : ".LOG"));
        std::ofstream(p) << "old";
        // File 0 is 100 hours old and file 34 is 66, so the numbers run from oldest to newest, and
        // all are older than the log of this run.
        fs::last_write_time(p, now - std::chrono::hours(100 - i));
    }
    std::ofstream(state_logs() / "keep.txt") << "x";
    std::ofstream(state_logs() / "x.log.gz") << "x";
    ASSERT_EQ(run("").exit_code, 0);
    int logs = 0;
    for (auto& e : fs::directory_iterator(state_logs())) {
        std::string ext = e.path().extension().string();
        if (ext == ".log" || ext == ".LOG") ++logs;
    }
    // Pruning cuts the 35 old files to 30 and the new log makes 31. Had the new file been created
    // first, it would have been counted in and 30 would remain.
    EXPECT_EQ(logs, 31);
    // The five oldest, crash_old0.LOG, app_old1.log, app_old2.log, app_old3.LOG and
    // crash_old4.log, show that neither the prefix nor the letter case of the extension protects a
    // file.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(fs::exists(state_logs() / ((i % 4 == 0 ? "crash_old" : "app_old") + std::to_string(i) + (i % 3 ? ".log" : ".LOG"))));
    EXPECT_TRUE(fs::exists(state_logs() / "keep.txt"));
    EXPECT_TRUE(fs::exists(state_logs() / "x.log.gz"));
}

TEST_F(ProcessEntry, FolderFallbacks) {
    // Without XDG_STATE_HOME the state folder is ~/.local/state.
    ASSERT_EQ(run("", {{"XDG_STATE_HOME", std::nullopt}, {"HOME", (root_ / "home").string()}}).exit_code, 0);
    only_log(root_ / "home" / ".local" / "state" / "quorumlane" / "logs");

    // A file where the folder should be makes it impossible to create logs beneath it. The program
    // must then fall back to the current directory, where the log lies directly and not in a logs
    // subfolder.
    std::ofstream(root_ / "state" / "quorumlane") << "a regular file, not a folder";
    const fs::path out = root_ / "app-log-file.txt";
    ASSERT_EQ(run("log-file-env", {{"QL_PROBE_OUT", out.string()}}).exit_code, 0);
    const fs::path log = only_log(root_ / "cwd");
    // In the current folder too, the variable names the file wherever its reader runs.
    EXPECT_EQ(read_file(out), log.string());
    EXPECT_NE(read_file(log).find("\nLog file: " + log.string() + "\n"), std::string::npos);
}

TEST_F(ProcessEntry, LogLevelVariable) {
    const fs::path out = root_ / "child-env.txt";
    // run() passes no QUORUMLANE_LOG here, so the "info" that the probe's shell prints was put
    // into the environment by the process itself.
    ASSERT_EQ(run("child-env", {{"QL_PROBE_OUT", out.string()}}).exit_code, 0);
    EXPECT_EQ(read_file(out), "info");

    // A bare level in either letter case, and a directive that names a target. WARN has to hide
    // the info lines while the warn line still appears; the other two show both.
    struct Case { const char* value; bool info_lines; };
    for (const Case c : {Case{"WARN", false}, Case{"debug", true}, Case{"app_lib=trace", true}}) {
        SCOPED_TRACE(c.value);
        // Each round needs an empty folder, since only_log accepts exactly one log.
        fs::remove_all(state_logs());
        ASSERT_EQ(run("", {{"QUORUMLANE_LOG", std::string(c.value)}}).exit_code, 0);
        const std::string text = read_file(only_log(state_logs()));
        // Comparing two booleans checks presence in some cases and absence in the others with one
        // line.
        EXPECT_EQ(text.find("[INFO]") != std::string::npos, c.info_lines);
        EXPECT_NE(text.find("probe warn line"), std::string::npos);
        // run() lowers the maximum level to Info whatever the variable asked for.
        EXPECT_EQ(text.find("[DEBUG]"), std::string::npos);
    }
}

TEST_F(ProcessEntry, FatalErrorsLeaveCrashFiles) {
    struct Case { const char* mode; std::string first_line_re; int exit_code; int signal; };
    // An exception that escapes a plain thread or the main run ends the process with 101. One from
    // a pool task leaves its crash file too, but the process goes on and exits with 0. A fatal
    // signal shows as exit code -1 with the signal's number. The place is known only for a Panic;
    // other exceptions and signals give ?:0, and the thrown int, which has no text, gets the fixed
    // one.
    const Case cases[] = {
        {"worker-throw", R"(PANIC at \?:0: worker boom)", 101, 0},
        {"main-panic", R"(PANIC at tests/app/process_probe\.cpp:\d+: main boom)", 101, 0},
        {"task-throw", R"(PANIC at \?:0: task boom)", 0, 0},
        {"task-panic", R"(PANIC at tests/app/process_probe\.cpp:\d+: task panic)", 0, 0},
        {"task-payload", R"(PANIC at \?:0: （无法解析的 panic 载荷）)", 0, 0},
        {"segv", R"(PANIC at \?:0: fatal signal SIGSEGV)", -1, 11},
        {"pool-stack-overflow", R"(PANIC at \?:0: fatal signal SIGSEGV)", -1, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(state_logs());
        // A Chinese desktop with no page yet: the labels are the locale's.
        auto r = run(c.mode, {{"LC_ALL", "zh_CN.UTF-8"}});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.term_signal, c.signal) << r.err;
        const fs::path log = only_log(state_logs());
        auto crashes = files_matching(state_logs(), "crash_");
        ASSERT_EQ(crashes.size(), 1u);
        EXPECT_TRUE(std::regex_match(crashes[0].filename().string(), std::regex(R"(crash_\d{8}_\d{6}\.log)")));
        const std::string crash = read_file(crashes[0]);
        // The log path becomes part of a regular expression, so its special characters are escaped
        // first: x.log turns into x\.log. regex_match must cover the whole file, so nothing may
        // follow the log line.
        EXPECT_TRUE(std::regex_match(crash, std::regex(c.first_line_re + "\n\n版本: 0\\.2\\.1\n系统: linux x86_64\n日志: " +
                                                           std::regex_replace(log.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n")))
            << crash;
        // The error line reaches the log file and standard error, after the lines logged
        // before it, even when the end comes before the log header was ready.
        const std::string text = read_file(log);
        EXPECT_NE(text.find("[ERROR] [quorumlane "), std::string::npos);
        EXPECT_LT(text.find("probe warn line"), text.find("PANIC at ")) << text;
        EXPECT_NE(r.err.find("PANIC at "), std::string::npos);
    }
}

// The labels follow the page's language once it is known, else the desktop's, else English;
// on the fatal-signal path as on the others.
TEST_F(ProcessEntry, CrashFileLabelsSpeakTheInterfaceLanguage) {
    struct Case { const char* page; const char* locale; const char* labels; };
    // A null page means the language was never reported, and the locale decides. When both are
    // known the page wins, as with "en" under zh_CN. The last row is the odd one: there are no
    // French labels, so "fr" falls back to the Japanese of the locale.
    const Case cases[] = {
        {nullptr, "C.UTF-8", "Version: 0.2.1\nSystem: linux x86_64\nLog: "},
        {nullptr, "zh_TW.UTF-8", "版本: 0.2.1\n系統: linux x86_64\n日誌: "},
        {"en", "zh_CN.UTF-8", "Version: 0.2.1\nSystem: linux x86_64\nLog: "},
        {"zh", "en_US.UTF-8", "版本: 0.2.1\n系统: linux x86_64\n日志: "},
        {"zh-Hant", "en_US.UTF-8", "版本: 0.2.1\n系統: linux x86_64\n日誌: "},
        {"ja", "ko_KR.UTF-8", "バージョン: 0.2.1\nシステム: linux x86_64\nログ: "},
        {"ko", "ja_JP.UTF-8", "버전: 0.2.1\n시스템: linux x86_64\n로그: "},
        {"fr", "ja_JP.UTF-8", "バージョン: 0.2.1\nシステム: linux x86_64\nログ: "},
    };
    for (const char* mode : {"main-panic", "segv"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode) + " page " + (c.page ? c.page : "(none)") + " locale " + c.locale);
            fs::remove_all(state_logs());
            std::map<std::string, std::optional<std::string>> env{{"LC_ALL", std::string(c.locale)}};
            // Without this variable the probe never calls set_interface_language.
            if (c.page) env["QL_PROBE_LANG"] = c.page;
            run(mode, env);
            const fs::path log = only_log(state_logs());
            auto crashes = files_matching(state_logs(), "crash_");
            ASSERT_EQ(crashes.size(), 1u);
            const std::string crash = read_file(crashes[0]);
            // Only the end is compared, because the first line differs between the two modes. The
            // leading empty line makes sure that the labels start right after it.
            EXPECT_TRUE(crash.ends_with("\n\n" + std::string(c.labels) + log.string() + "\n")) << crash;
        }
    }
}

TEST_F(ProcessEntry, ExitCleanupWithoutAppState) {
    ASSERT_EQ(run("exit-cleanup").exit_code, 0);
    const std::string text = read_file(only_log(state_logs()));
    std::vector<std::string> lines;
    // Captures the message text of the app_lib lines at INFO or WARN; lines of other targets are
    // passed over.
    std::regex re(R"(\] \[(?:INFO|WARN)\] \[app_lib [^\]]+\] (.*)\n)");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) lines.push_back((*it)[1]);
    // The probe logs its own info and warn lines under the same target first, so only the last
    // three messages belong to the clean-up.
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Application exiting, cleaning up resources...",
                                              "AppState not available for database cleanup (likely first launch)",
                                              "Application cleanup complete"}));
    EXPECT_NE(text.find("[WARN] [app_lib src/app/run.cpp:"), std::string::npos);
}

TEST_F(ProcessEntry, ExitCancelsBackgroundJobsAndNeverFreesWhatOneStillUses) {
    struct Case {
        const char* mode;
        bool left_running;
    };
    // The first job waits until its cancel function raises a flag, and then ends. The second sees
    // the flag too but loops on, reading the handle for ever, so the exit has to give up on it.
    const Case cases[] = {{"exit-job-cancelled", false}, {"exit-job-stuck", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(state_logs());
        // The exit code is 0 in both cases: leaving with a job still running must keep the code
        // that was passed to finish_exit.
        const auto r = run(c.mode);
        // A job reading freed state would end the process with the sanitizer's report.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
        const std::string text = read_file(only_log(state_logs()));
        EXPECT_NE(text.find("cancelling job 'probe job' for the exit"), std::string::npos) << text;
        // The text is looked for in both cases and must appear only for the stuck job; the same
        // goes for the teardown line below.
        EXPECT_EQ(text.find("1 background job(s) still running at exit: probe job") != std::string::npos, c.left_running)
            << text;
        EXPECT_EQ(text.find("leaving without teardown") != std::string::npos, c.left_running) << text;
        // The clean-up runs either way, after the jobs had their chance to end.
        EXPECT_NE(text.find("Application cleanup complete"), std::string::npos) << text;
    }
}

// A close before the start-up settings are in place ends the streaming warm-up's wait for them:
// the exit neither waits on the warm-up nor leaves without its teardown, and no channel opens.
TEST_F(ProcessEntry, AnExitEndsTheStreamingWarmUpsWaitForTheStartUp) {
    // The probe returns 3 if the warm-up has not logged that it is waiting within 60 seconds. An
    // exit code of 0 therefore also shows that the close came after the wait had begun.
    const auto r = run("exit-during-warm-up");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string text = read_file(only_log(state_logs()));
    EXPECT_NE(text.find("cancelling job 'streaming warm-up' for the exit"), std::string::npos) << text;
    // The stuck job of the test above does produce these two texts, so their absence here means
    // that the warm-up ended in time.
    EXPECT_EQ(text.find("still running at exit"), std::string::npos) << text;
    EXPECT_EQ(text.find("leaving without teardown"), std::string::npos) << text;
    EXPECT_EQ(text.find("Streaming channel warm-up: 跳过"), std::string::npos) << text;
    EXPECT_NE(text.find("Application cleanup complete"), std::string::npos) << text;
}

}  // namespace
}  // namespace ql::test
