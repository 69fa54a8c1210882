/*
 * Opens links and recording folders through openers passed in by the test, which record or count
 * the calls, so no browser or file manager starts. Recordings are inserted with plain SQL, because
 * their folder must also be NULL, empty or gone. The last test takes the full way through the
 * dispatcher and puts a script named xdg-open first on PATH to see what the desktop layer passes
 * on.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include "history/open_commands.h"
#include "history_fixture.h"
#include "support/temp_home.h"

namespace ql::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An SQL text literal.
std::string quoted(const std::string& text) {
    // A quote inside the text is doubled, as SQL requires: O'Brien becomes 'O''Brien'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

struct OpenCommands : test::HistoryTest {
    // folder_sql is pasted in as SQL, so a caller passes NULL or a finished literal, such as one
    // made by quoted().
    void add_recording(const std::string& id, const std::string& folder_sql) {
        fx.exec("INSERT INTO recordings (id, title, created_at, updated_at, folder_path) VALUES ('" + id +
                "', 't', '2025-03-01T09:00:00+00:00', '2025-03-01T09:00:00+00:00', " + folder_sql + ")");
    }
};

TEST_F(OpenCommands, LinksOpenOnlyAsTrimmedWebAddresses) {
    std::vector<std::string> opened;
    // The address is noted before the failure is returned, so a link that fails to open still
    // counts as handed over.
    UrlOpener opener = [&](const std::string& url) -> Result<void> {
        opened.push_back(url);
        if (url.find("fail") != std::string::npos) return Error{ErrorKind::Process, "no browser"};
        return {};
    };
    // The scheme is matched without regard to case. The ideographic space U+3000 is trimmed like a
    // plain one, so a link made only of such characters is empty.
    const struct {
        const char* url;
        const char* error;  // nullptr: opened
    } cases[] = {
        {"   ", "链接为空"},
        {"\u3000\t", "链接为空"},
        {" https://x/ ", nullptr},
        {"HTTP://Example.com/a?b=1", nullptr},
        {"file:///etc/passwd", "系统无法打开链接（only http and https links are opened）"},
        {"mailto:a@b", "系统无法打开链接（only http and https links are opened）"},
        {"javascript:x", "系统无法打开链接（only http and https links are opened）"},
        {"/usr/bin/xterm", "系统无法打开链接（only http and https links are opened）"},
        {"https://fail.example/", "系统无法打开链接（no browser）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = open_external_url(c.url, opener);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
        } else {
            EXPECT_TRUE(r.has_value()) << r.error().message;
        }
    }
    // The opener gets the trimmed address with its letter case kept, and refused links do not
    // reach it at all.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://x/", "HTTP://Example.com/a?b=1", "https://fail.example/"}));
}

TEST_F(OpenCommands, RecordingFolderErrors) {
    const fs::path file = fx.dir / "a file";
    std::ofstream(file) << "x";
    add_recording("none", "NULL");
    add_recording("empty", "''");
    add_recording("gone", quoted("/nonexistent/meeting"));
    add_recording("file", quoted(file.string()));
    int calls = 0;
    FolderOpener opener = [&](const fs::path&) -> Result<void> {
        ++calls;
        return {};
    };
    // NULL and an empty path are told apart: the first has no path to report, the second is looked
    // up and not found. A regular file at the path does not count as a folder.
    const struct {
        std::string id;
        std::string error;
    } cases[] = {
        {"unknown", "Recording not found"},
        {"none", "Recording folder path not available for this recording"},
        {"empty", "Recording folder not found: "},
        {"gone", "Recording folder not found: /nonexistent/meeting"},
        {"file", "Recording folder not found: " + file.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = open_recording_folder(pool(), c.id, opener);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
    }
    // Each of these errors is found before the opener would be called.
    EXPECT_EQ(calls, 0);

    FolderOpener failing = [](const fs::path&) -> Result<void> { return Error{ErrorKind::Process, "no manager"}; };
    // The fixture's directory exists, so every check passes and the opener's own error comes
    // through with a prefix.
    add_recording("ok", quoted(fx.dir.path().string()));
    auto r = open_recording_folder(pool(), "ok", failing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Failed to open folder: no manager");
}

// Through the dispatcher and the desktop layer: with no registered file manager the folder
// goes to xdg-open as its one argument, however it is named.
TEST_F(OpenCommands, FolderReachesTheOpenerAsOneArgument) {
    test::TempDir bin;
    const fs::path record = bin / "argv.txt";
    {
        // The inner block closes the script before it is run. The script writes to a .tmp file and
        // renames it, so the wait below cannot see a half-written record. printf repeats its
        // format, giving the argument count on one line and the first argument on the next.
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string()
               << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The script's directory comes first so that it wins over an installed xdg-open; the system
    // directories stay because the script needs mv.
    test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    // Both data paths point to a directory that does not exist, which hides the file managers
    // registered on the machine.
    test::ScopedEnv data_dirs("XDG_DATA_DIRS", (bin / "none").string());
    test::ScopedEnv data_home("XDG_DATA_HOME", (bin / "none").string());

    // A shell would stumble over the quote or split the name at the semicolon and the spaces.
    const fs::path folder = fx.dir / "O'Brien; rm -rf x";
    fs::create_directories(folder);
    add_recording("quoted", quoted(folder.string()));
    EXPECT_EQ(ok("open_recording_folder", {{"recordingId", "quoted"}}), "null");
    // The opener is a separate process, so its record is waited for, at most 1000 times 10 ms,
    // about ten seconds.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(record);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, folder.string());
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace ql::history
