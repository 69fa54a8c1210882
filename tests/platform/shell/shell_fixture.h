#pragma once
// Runs a real shell in the test process: the shell's event loop on the test's main thread,
// the test body on a second thread that drives windows through their thread-safe calls.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"

namespace ql::test {

// The test page set: path -> (body, mime, csp).
struct TestPage {
    std::string body{};
    std::string mime = "text/html";
    std::string csp{};
};
using TestPages = std::map<std::string, TestPage>;

// Answers exact keys, then "/index.html" for anything else (like the embedded assets).
platform::shell::AssetLookup serve_pages(TestPages pages);

// The main window as the application defines it.
platform::shell::WindowSpec main_window_spec();

// Builds the shell with the options, runs it, and runs body on another thread once the setup
// step has run. The shell exits when body returns. Returns the shell's exit code.
int run_shell(platform::shell::ShellOptions options, std::function<void(platform::shell::Shell&)> body);

// Polls until pred holds or the timeout passes.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Evaluates an async function body in the window and waits for its JSON result.
Result<std::string> eval(platform::shell::ShellWindow& window, const std::string& body,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace ql::test
