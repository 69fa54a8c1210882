// The command line as a user or a packaging script meets it: the built program, copied into a
// fresh folder with its own HOME and XDG folders and no display.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "app/command_line.h"
#include "support/child_process.h"

namespace ql::test {
namespace {
namespace fs = std::filesystem;

// Gives a test its own folder tree holding a copy of the program. SetUp builds the tree and then
// records its entries in before_; a test starts the program through run() and compares entries()
// with before_ to see whether the run left anything behind. TearDown deletes the tree.
class ProgramCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock reading keeps one test's folder apart from the next one's. create_directories
        // accepts a folder that already exists, so a repeated name would mix two trees without an
        // error here.
        root_ = fs::temp_directory_path() /
                ("ql-cmdline-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_ / "bin");
        fs::copy_file(build_binary("quorumlane"), root_ / "bin" / "quorumlane");
        // A link instead of a copy: entries() lists it as a single path, and remove_all in
        // TearDown removes the link while leaving the build's own lib folder alone.
        if (fs::exists(build_dir() / "lib")) fs::create_directory_symlink(build_dir() / "lib", root_ / "lib");
        for (const char* d : {"home/.config", "home/.local/share", "home/.local/state", "home/.cache", "run", "cwd"})
            fs::create_directories(root_ / d);
        // Has to come last, so that the folders and the program copy made above belong to the
        // starting state.
        before_ = entries();
    }
    void TearDown() override { fs::remove_all(root_); }

    // Every path under the folder, the lib link not followed.
    std::set<std::string> entries() const {
        // Paths are kept relative to root_ and sorted by the set, so two listings compare equal
        // whatever order the directory is read in. Only names are held: a changed file under an
        // old name makes no difference.
        std::set<std::string> out;
        for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it)
            out.insert(fs::relative(it->path(), root_).string());
        return out;
    }

    ChildResult run(const std::vector<std::string>& args, const std::string& lang = "C.UTF-8",
                    std::optional<std::string> display = std::nullopt) {
        std::vector<std::string> argv{(root_ / "bin" / "quorumlane").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions o;
        o.cwd = root_ / "cwd";
        // LC_ALL and LC_MESSAGES rank above LANG, so they are cleared to let lang alone choose the
        // message language. WAYLAND_DISPLAY and GDK_BACKEND are cleared because values from the
        // developer's session could lead the program to another display than the one given here.
        o.env = {{"HOME", (root_ / "home").string()},
                 {"XDG_CONFIG_HOME", (root_ / "home/.config").string()},
                 {"XDG_DATA_HOME", (root_ / "home/.local/share").string()},
                 {"XDG_STATE_HOME", (root_ / "home/.local/state").string()},
                 {"XDG_CACHE_HOME", (root_ / "home/.cache").string()},
                 {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                 {"DISPLAY", display},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"GDK_BACKEND", std::nullopt},
                 {"LC_ALL", std::nullopt},
                 {"LC_MESSAGES", std::nullopt},
                 {"LANG", lang},
                 {"APP_LOG_FILE", std::nullopt}};
        return run_child(argv, o);
    }

    fs::path root_;
    std::set<std::string> before_;
};

// Exit codes fall into three groups: 0 for an answered option, 2 for a refused argument, 1 when no
// argument is given and there is no display. With --help and --version together, the help text is
// what gets printed.
TEST_F(ProgramCommandLine, AnswersWithoutADisplayAndCreatesNothing) {
    const std::string help = "Usage: quorumlane [--help | --version]\n";
    struct Case {
        std::vector<std::string> args;
        std::string lang;
        int exit_code;
        std::string out_start;  // the whole standard output starts with this
        std::string err;        // the whole standard error
    };
    const Case cases[] = {
        {{"--version"}, "C.UTF-8", 0, "quorumlane 0.2.1\n", ""},
        {{"--help"}, "C.UTF-8", 0, help, ""},
        {{"--help", "--version"}, "C.UTF-8", 0, help, ""},
        {{"--bogus"}, "C.UTF-8", 2, "", "quorumlane: unknown option '--bogus' (see 'quorumlane --help')\n"},
        // A refused argument wins wherever it stands, as with other GNU programs.
        {{"--version", "-x"}, "C.UTF-8", 2, "", "quorumlane: unknown option '-x' (see 'quorumlane --help')\n"},
        {{"notes.m4a"}, "C.UTF-8", 2, "", "quorumlane: unexpected argument 'notes.m4a' (see 'quorumlane --help')\n"},
        {{"--", "--version"}, "C.UTF-8", 2, "", "quorumlane: unexpected argument '--version' (see 'quorumlane --help')\n"},
        {{"--bogus"}, "zh_CN.UTF-8", 2, "", "quorumlane：未知选项“--bogus”（请运行“quorumlane --help”查看用法）\n"},
        {{}, "C.UTF-8", 1, "", "quorumlane: no display: DISPLAY is not set; start it in a graphical session\n"},
        {{}, "ja_JP.UTF-8", 1, "",
         "quorumlane: ディスプレイがありません: DISPLAY が設定されていません。グラフィカルセッションで起動してください\n"},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, so the cases without arguments get a label of
        // their own.
        SCOPED_TRACE(c.args.empty() ? std::string("(no arguments) ") + c.lang : c.args.front() + " " + c.lang);
        const auto r = run(c.args, c.lang);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // substr stops at the end of a shorter output instead of throwing. For "--version" the
        // first 17 characters must match, newline included; text after them is accepted, which
        // lets help go on past its usage line.
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << r.out;
        // An empty out_start matches any output above, since substr(0, 0) is empty. Refusals
        // therefore need this check that nothing went to standard output.
        if (c.out_start.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
        // No log, database, crash file or runtime file: the folders are as they were.
        EXPECT_EQ(entries(), before_);
    }
}

// DISPLAY is set here but leads nowhere, which must give a different message from the unset case:
// it quotes the value, ":97".
TEST_F(ProgramCommandLine, ADisplayThatCannotBeOpenedIsNamed) {
    // No X server listens at display 97 of this machine's private tests.
    const auto r = run({}, "zh_TW.UTF-8", ":97");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "quorumlane：無法開啟顯示器「:97」，請在圖形工作階段中啟動\n");
    EXPECT_EQ(entries(), before_);
}

// Calls the language choice directly, so it needs neither the fixture nor a child process. The
// first variable that is neither null nor empty decides, in the order LC_ALL, LC_MESSAGES, LANG:
// with ko_KR, ja_JP and zh_CN set together the result is "ko".
TEST(CommandLineLanguage, FollowsTheLocaleVariablesInTheirOrder) {
    struct Case { const char* lc_all; const char* lc_messages; const char* lang; const char* language; };
    // For Chinese the region picks the script: CN and SG give "zh-CN", TW and HK give "zh-TW".
    // Encoding and modifier are ignored, as in "ko_KR.UTF-8@euro", and a language without its own
    // texts, such as de_DE, falls back to "en".
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "en"},
        {nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, "de_DE.UTF-8", "en"},
        {nullptr, nullptr, "zh_CN.UTF-8", "zh-CN"},
        {nullptr, nullptr, "zh_SG", "zh-CN"},
        {nullptr, nullptr, "zh_TW.UTF-8", "zh-TW"},
        {nullptr, nullptr, "zh_HK.UTF-8", "zh-TW"},
        {nullptr, nullptr, "ja_JP.UTF-8", "ja"},
        {nullptr, nullptr, "ko_KR.UTF-8@euro", "ko"},
        {nullptr, "ja_JP.UTF-8", "zh_CN.UTF-8", "ja"},
        {"ko_KR.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8", "ko"},
        {"", "", "zh_TW", "zh-TW"},  // empty variables are passed over
    };
    for (const auto& c : cases) {
        // Building a std::string from a null pointer is undefined, hence the "-" for unset
        // variables.
        SCOPED_TRACE(std::string(c.lang ? c.lang : "-") + " " + (c.lc_messages ? c.lc_messages : "-"));
        EXPECT_EQ(app::command_line_language(c.lc_all, c.lc_messages, c.lang), c.language);
    }
}

}  // namespace
}  // namespace ql::test
