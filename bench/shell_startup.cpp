// Start-up of the desktop shell with the embedded front end: time from the start of main to
// the main window's first paint of its page, and resident memory (this process and its web
// processes) once idle. Needs an X display; without one it runs itself under xvfb-run.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "bench_line.h"
#include "config/generated_context.h"
#include "assets/asset_server.h"
#include "ipc/app_commands.h"
#include "ipc/router.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"

namespace {

namespace fs = std::filesystem;
namespace shell = ql::platform::shell;
using Clock = std::chrono::steady_clock;

struct TreeMemory {
    long rss_kb = 0;  // resident, pages shared between the processes counted in each
    long pss_kb = 0;  // proportional: shared pages split between their users
};

long field_kb(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string k;
        long kb = 0;
        words >> k >> kb;
        if (k == key) return kb;
    }
    return 0;
}

// Memory of pid and every process below it.
TreeMemory tree_memory(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        std::ifstream status(e.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            std::istringstream in(line);
            std::string key;
            in >> key;
            if (key == "PPid:") in >> parent[pid];
            else if (key == "VmRSS:") in >> rss[pid];
        }
    }
    TreeMemory total;
    for (const auto& [pid, kb] : rss) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                total.rss_kb += kb;
                total.pss_kb += field_kb(fs::path("/proc") / std::to_string(pid) / "smaps_rollup", "Pss:");
                break;
            }
        }
    }
    return total;
}

}  // namespace

int main(int, char** argv) {
    const auto started = Clock::now();
    if (!std::getenv("DISPLAY")) {
        if (!std::getenv("QL_BENCH_UNDER_XVFB")) {
            ::setenv("QL_BENCH_UNDER_XVFB", "1", 1);
            execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0], static_cast<char*>(nullptr));
        }
        std::fprintf(stderr, "shell_startup: no display and no xvfb-run\n");
        return 1;
    }
    const fs::path data = fs::temp_directory_path() / ("ql-bench-shell-" + std::to_string(::getpid()));

    std::optional<ql::config::GeneratedContext> context;
    std::thread([&] { context = ql::config::build_generated_context(); }).join();
    ql::ipc::Router router(context->access, [](const ql::ipc::CallContext&, std::string name, nlohmann::json,
                                               ql::ipc::Reply reply) {
        reply(ql::Error{ql::ErrorKind::NotFound, ql::ipc::shell_not_found_error(name)});
    });
    ql::ipc::register_app_commands(router, *context);

    shell::ShellOptions options;
    options.product_name = context->product_name;
    options.version = context->version;
    options.identifier = context->identifier;
    for (const auto& w : context->windows)
        options.windows.push_back(shell::WindowSpec{.label = w.label, .title = w.title, .page = w.url,
                                                    .width = static_cast<int>(w.width), .height = static_cast<int>(w.height),
                                                    .min_width = 900, .min_height = 600, .centered = true, .decorated = false});
    options.data_dir = data;
    options.assets = [&](const std::string& path) -> ql::Result<shell::AssetResponse> {
        auto served = ql::assets::serve_asset(context->assets, &context->security.csp, path);
        if (!served) return served.error();
        return shell::AssetResponse{served->body, served->content_type, served->content_security_policy.value_or("")};
    };
    options.router = &router;

    shell::Shell* raw = nullptr;
    std::thread driver;
    double first_paint_ms = -1;
    TreeMemory idle;
    options.on_ready = [&] {
        driver = std::thread([&] {
            auto main = raw->window("main");
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (main && !main->page_loaded() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::promise<void> painted;
            main->evaluate("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0",
                           [&](ql::Result<std::string>) { painted.set_value(); });
            painted.get_future().wait();
            if (std::getenv("QL_BENCH_VERBOSE"))
                std::fprintf(stderr, "loaded at %.0f ms\n", std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            std::this_thread::sleep_for(std::chrono::seconds(5));
            idle = tree_memory(::getpid());
            raw->request_exit(0);
        });
    };
    auto built = shell::Shell::build(std::move(options));
    if (!built) {
        std::fprintf(stderr, "shell_startup: %s\n", built.error().message.c_str());
        return 1;
    }
    raw = built->get();
    if (std::getenv("QL_BENCH_VERBOSE"))
        std::fprintf(stderr, "shell built at %.0f ms\n", std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    (*built)->register_shell_keys(router);
    (*built)->run();
    driver.join();
    built->reset();
    std::error_code ec;
    fs::remove_all(data, ec);

    ql::bench::print_bench("shell.cold_start_to_first_paint", first_paint_ms, "ms", std::nullopt, "<=1000");
    ql::bench::print_bench("shell.idle_memory_pss", static_cast<double>(idle.pss_kb) / 1024.0, "MiB", std::nullopt, "<=200");
    ql::bench::print_bench("shell.idle_memory_rss_sum", static_cast<double>(idle.rss_kb) / 1024.0, "MiB");
    return 0;
}
