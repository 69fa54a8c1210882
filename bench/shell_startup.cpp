// Start-up of the desktop shell with the embedded front end and the blocking work of the
// setup step (database on a fresh data folder, persisted settings): time from the launch of
// a fresh process to the main window's first paint of its page, and proportional memory of
// that process and its web processes once idle. Five cold runs, each a new process with a new
// data folder; the medians are reported. Needs an X display; without one it runs itself under
// xvfb-run.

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
#include <array>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/persisted_settings.h"
#include "bench_line.h"
#include "database/setup.h"
#include "runtime/tasks.h"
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

constexpr int RUNS = 5;
constexpr const char* CHILD_VAR = "QL_BENCH_SHELL_CHILD";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// One cold run: a new process with a new data folder. Answers {first paint in ms after the
// launch, PSS in KiB, RSS sum in KiB}, or nothing when the run failed.
std::optional<std::array<double, 3>> one_run(const char* self) {
    const fs::path data = fs::temp_directory_path() / ("ql-bench-shell-data-" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back("XDG_DATA_HOME=" + data.string());
    env_text.push_back(std::string(CHILD_VAR) + "=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* args[] = {const_cast<char*>(self), nullptr};
    const auto launched = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &fa, nullptr, args, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    fs::remove_all(data);
    long long painted_ns = 0;
    long pss = 0, rss = 0;
    if (rc != 0 || std::sscanf(text.c_str(), "painted_ns=%lld pss_kb=%ld rss_kb=%ld", &painted_ns, &pss, &rss) != 3)
        return std::nullopt;
    const double ms = static_cast<double>(painted_ns - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                           launched.time_since_epoch()).count()) / 1e6;
    return std::array<double, 3>{ms, static_cast<double>(pss), static_cast<double>(rss)};
}

int run_child();

}  // namespace

int main(int, char** argv) {
    if (!std::getenv("DISPLAY")) {
        if (!std::getenv("QL_BENCH_UNDER_XVFB")) {
            ::setenv("QL_BENCH_UNDER_XVFB", "1", 1);
            execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0], static_cast<char*>(nullptr));
        }
        std::fprintf(stderr, "shell_startup: no display and no xvfb-run\n");
        return 1;
    }
    if (std::getenv(CHILD_VAR)) return run_child();

    std::vector<double> paint, pss, rss;
    for (int i = 0; i < RUNS; ++i) {
        auto r = one_run(argv[0]);
        if (!r) {
            std::fprintf(stderr, "shell_startup: run %d failed\n", i + 1);
            return 1;
        }
        if (std::getenv("QL_BENCH_VERBOSE"))
            std::fprintf(stderr, "run %d: first paint %.0f ms, PSS %.1f MiB\n", i + 1, (*r)[0], (*r)[1] / 1024);
        paint.push_back((*r)[0]);
        pss.push_back((*r)[1] / 1024.0);
        rss.push_back((*r)[2] / 1024.0);
    }
    const std::string n = " n=" + std::to_string(RUNS);
    ql::bench::print_bench("shell.first_paint_ms", median(paint), "ms", std::nullopt, "<=1000" + n);
    ql::bench::print_bench("shell.idle_pss_mb", median(pss), "MiB", std::nullopt, "<=200" + n);
    ql::bench::print_bench("shell.idle_rss_sum_mb", median(rss), "MiB", std::nullopt, std::string("none") + n);
    return 0;
}

namespace {

int run_child() {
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
    std::chrono::nanoseconds painted{};
    TreeMemory idle;
    std::shared_ptr<ql::database::AppState> state;
    options.on_ready = [&] {
        // The setup step's blocking work, as the application does it.
        auto db = ql::runtime::block_on(ql::runtime::spawn_blocking_with_result([&] {
            ql::database::StartupHooks hooks{
                .manage_state = [&](std::shared_ptr<ql::database::AppState> s) { state = std::move(s); },
                .emit = [](std::string_view) {},
                .spawn_task = [](std::function<void()>) {},
            };
            return ql::database::initialize_database_on_startup(ql::database::default_database_env(), hooks);
        }));
        if (!db || !state) {
            std::fprintf(stderr, "shell_startup: database: %s\n", db ? "no state" : db.error().message.c_str());
            std::exit(1);
        }
        auto settings = ql::runtime::block_on(ql::runtime::spawn_blocking_with_result(
            [&] { return ql::app::read_persisted_settings(state->db.pool()); }));
        ql::app::apply_persisted_settings(settings);

        driver = std::thread([&] {
            auto main = raw->window("main");
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (main && !main->page_loaded() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::promise<void> done;
            main->evaluate("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0",
                           [&](ql::Result<std::string>) { done.set_value(); });
            done.get_future().wait();
            painted = Clock::now().time_since_epoch();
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
    (*built)->register_shell_keys(router);
    (*built)->run();
    driver.join();
    built->reset();
    std::error_code ec;
    fs::remove_all(data, ec);
    std::printf("painted_ns=%lld pss_kb=%ld rss_kb=%ld\n", static_cast<long long>(painted.count()), idle.pss_kb,
                idle.rss_kb);
    std::fflush(stdout);
    return 0;
}

}  // namespace
