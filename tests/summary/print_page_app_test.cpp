// The real print summary page in the running program: an export hands it a title and HTML,
// the page prints itself through the native print command, and the PDF holds both.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/control_client.h"
#include "support/hooked_program.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Returns what the command wrote to standard output. The exit status is not looked at, so a
// pdftotext that fails or is not installed shows up as missing text in the caller's check.
std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Tests the predicate every 100 ms and returns false once the limit has passed. The limit is
// checked between calls only, so a slow predicate can overrun it.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Answers an empty object when no window has the label, so callers can read a field with a
// default, as in value("loaded", false), without testing for the window first.
json window_named(const std::string& socket, const std::string& label) {
    auto answer = control_request(socket, {{"op", "windows"}});
    for (const auto& w : answer.value("windows", json::array()))
        if (w.value("label", "") == label) return w;
    return json::object();
}

TEST(PrintSummaryPage, PrintsTheExportedSummaryToPdf) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folders.
    const fs::path root = fs::temp_directory_path() / ("ql-print-page-" + std::to_string(::getpid()));
    fs::create_directories(root / "bin");
    fs::copy_file(build_binary("quorumlane_hooked"), root / "bin" / "quorumlane", fs::copy_options::overwrite_existing);
    if (fs::exists(build_dir() / "lib") && !fs::exists(root / "lib")) fs::create_directory_symlink(build_dir() / "lib", root / "lib");
    const std::string socket = (root / "control.sock").string();
    const fs::path pdf = root / "summary.pdf";
    const std::string exe = (root / "bin" / "quorumlane").string();

    // The control socket and the state folder both lie under root, so the program shares neither
    // with another instance and both go away with the folder.
    const pid_t pid = start_child(exe, {{"QL_TEST_CONTROL_SOCKET", socket}, {"XDG_STATE_HOME", program_state_home(root).string()}});
    ASSERT_TRUE(wait_for([&] { return window_named(socket, "main").value("loaded", false); }, 60s));
    // Has to come before the window is opened, because the page prints itself soon after it
    // renders.
    ASSERT_TRUE(control_request(socket, {{"op", "print-to-file"}, {"path", pdf.string()}}).value("ok", false));

    const std::string html = "<h2>Decisions</h2><table><thead><tr><th>Owner</th><th>Task</th></tr></thead>"
                             "<tbody><tr><td>Alice</td><td>Ship the quarterly table cell</td></tr></tbody></table>";
    // Dumping the HTML as JSON gives a quoted and escaped string that is also a valid JavaScript
    // literal.
    const std::string script = "return window.__QL_INTERNALS__.invoke('open_summary_print_window', {title: 'Weekly sync minutes', html: " +
                               json(html).dump() + "}).then(() => true);";
    // A failure here is only recorded, so the test still goes on to kill the program and remove
    // the folder.
    auto opened = control_request(socket, {{"op", "eval"}, {"label", "main"}, {"script", script}});
    EXPECT_TRUE(opened.value("ok", false)) << opened.dump();

    // The page prints by itself 400 ms after it rendered; done once the file stops growing.
    std::uintmax_t last = 0;
    // Needs the same size above zero in two polls in a row. With sizes 0, 8000, 12000 and 12000
    // the fourth poll succeeds; an error resets the remembered size.
    const bool printed = wait_for(
        [&] {
            std::error_code ec;
            const auto size = fs::file_size(pdf, ec);
            if (ec || size == 0 || size != last) {
                last = ec ? 0 : size;
                return false;
            }
            return true;
        },
        60s);
    // Must run before the folder is removed, since the PDF lies in it.
    const std::string text = printed ? run_capture("pdftotext '" + pdf.string() + "' -") : std::string();

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    // Errors go into ec instead of being thrown, and the removal is tried again up to 50 times,
    // 100 ms apart.
    for (int i = 0; i < 50 && fs::exists(root); ++i) {
        fs::remove_all(root, ec);
        std::this_thread::sleep_for(100ms);
    }

    // Checked only after the clean-up, so a print that failed leaves neither the program nor its
    // folder behind.
    ASSERT_TRUE(printed);
    EXPECT_NE(text.find("Weekly sync minutes"), std::string::npos) << text;
    EXPECT_NE(text.find("Ship the quarterly table cell"), std::string::npos) << text;
}

}  // namespace
}  // namespace ql::test
