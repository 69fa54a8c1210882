/*
 * Runs a shell on the calling thread while a test body drives its windows from a second thread.
 * run_shell chains its own ready hook behind the caller's, starts the driver thread there and
 * joins it once the event loop has ended. Inside the body, eval turns a callback-style script call
 * into a blocking one, and wait_until polls for state that has no callback. The pages come from an
 * in-memory map held by the lookup serve_pages returns.
 */
#include "platform/shell/shell_fixture.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace ql::test {

using namespace platform::shell;

AssetLookup serve_pages(TestPages pages) {
    return [pages = std::move(pages)](const std::string& path) -> Result<AssetResponse> {
        auto it = pages.find(path);
        if (it == pages.end()) it = pages.find("/index.html");
        if (it == pages.end()) return Error{ErrorKind::NotFound, "asset not found: " + path};
        return AssetResponse{it->second.body, it->second.mime, it->second.csp};
    };
}

WindowSpec main_window_spec() {
    return WindowSpec{.label = "main", .title = "Quorumlane", .page = "index.html", .width = 1100, .height = 700,
                      .min_width = 900, .min_height = 600, .centered = true, .decorated = false};
}

int run_shell(ShellOptions options, std::function<void(Shell&)> body) {
    Shell* raw = nullptr;
    std::thread driver;
    auto user_ready = std::move(options.on_ready);
    options.on_ready = [&] {
        if (user_ready) user_ready();
        driver = std::thread([&] {
            body(*raw);
            raw->request_exit(0);
        });
    };
    auto shell = Shell::build(std::move(options));
    if (!shell) {
        ADD_FAILURE() << "shell: " << shell.error().message;
        return -1;
    }
    // The driver thread dereferences raw, so it has to be set before the ready hook starts that
    // thread.
    raw = shell->get();
    const int code = (*shell)->run();
    if (driver.joinable()) driver.join();
    return code;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so even a zero timeout tests pred once.
    return pred();
}

Result<std::string> eval(ShellWindow& window, const std::string& body, std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    // The callback shares ownership of the promise, so an answer that arrives after the timeout
    // still has a live promise to fill.
    window.evaluate(body, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
    if (future.wait_for(timeout) != std::future_status::ready) return Error{ErrorKind::Timeout, "script timed out"};
    return future.get();
}

}  // namespace ql::test
