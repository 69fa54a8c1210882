// Start-up of the application: time from the launch of a fresh process (the real entry point,
// with its setup step on a fresh data folder) to the main window's first paint of its page,
// the processor time the process and its web processes spent until then, and their
// proportional memory once idle. The first paint is the page's first contentful paint as the
// engine's paint timing records it; the time to the page loaded and two frames drawn after
// (where the program starts what the first page does not show) is reported beside it. Both
// windows are timed by the same probe. The reference is
// a bare window of the same shell and web engine loading a small static page, measured in the
// same run. Five cold runs of each, interleaved, each a new process with a new data folder;
// the medians are reported. Needs an X display; without one it runs itself under xvfb-run.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

#include "app/process_entry.h"
#include "dispatch/startup_ready.h"
#include "bench_line.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"

namespace {

namespace fs = std::filesystem;
namespace shell = ql::platform::shell;
using Clock = std::chrono::steady_clock;

struct TreeMemory {
    long rss_kb = 0;  // resident, pages shared between the processes counted in each
    long pss_kb = 0;  // proportional: shared pages split between their users
    // Where the proportional memory is: the program's own process, its web content processes,
    // and of those the pages they made themselves (script heaps, documents, caches).
    long own_pss_kb = 0;
    long own_private_kb = 0;  // the program's own process: pages no other process maps
    long web_pss_kb = 0;
    long web_anon_pss_kb = 0;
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
    std::map<pid_t, std::string> process_name;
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
            else if (key == "Name:") in >> process_name[pid];
        }
    }
    TreeMemory total;
    for (const auto& [pid, kb] : rss) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                const auto rollup = fs::path("/proc") / std::to_string(pid) / "smaps_rollup";
                const long pss = field_kb(rollup, "Pss:");
                total.rss_kb += kb;
                total.pss_kb += pss;
                if (pid == root) {
                    total.own_pss_kb += pss;
                    total.own_private_kb = field_kb(rollup, "Private_Clean:") + field_kb(rollup, "Private_Dirty:");
                }
                // The kernel keeps 15 characters of the name: "WebKitWebProces".
                if (process_name[pid].rfind("WebKitWebProc", 0) == 0) {
                    total.web_pss_kb += pss;
                    total.web_anon_pss_kb += field_kb(rollup, "Pss_Anon:");
                }
                break;
            }
        }
    }
    return total;
}

// Processor time (user + system) spent so far by pid and every process below it, in ms. Unlike
// the wall-clock figure it hardly moves when other work shares the machine.
double tree_cpu_ms(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long long> ticks;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The command name may hold spaces and parentheses: the fields start after the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long long ppid = 0, skip = 0, utime = 0, stime = 0;
        fields >> state >> ppid;
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> utime >> stime;
        const pid_t pid = std::stoi(name);
        parent[pid] = static_cast<pid_t>(ppid);
        ticks[pid] = utime + stime;
    }
    long long total = 0;
    for (const auto& [pid, t] : ticks)
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                total += t;
                break;
            }
    return static_cast<double>(total) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

constexpr int RUNS = 5;
constexpr const char* CHILD_VAR = "QL_BENCH_SHELL_CHILD";  // "app" or "bare"
constexpr auto IDLE_AFTER_PAINT = std::chrono::seconds(5);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct RunFigures {
    double paint_ms = 0;   // first contentful paint after the launch
    double loaded_ms = 0;  // the page loaded and two frames drawn after the launch
    double cpu_ms = 0;     // processor time up to the latter
    TreeMemory idle;
};

// One cold run: a new process with a new data folder; nothing when the run failed.
std::optional<RunFigures> one_run(const char* self, const std::string& kind) {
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
    env_text.push_back(std::string(CHILD_VAR) + "=" + kind);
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
    long long painted_ns = 0, content_ns = 0;
    RunFigures f;
    TreeMemory& m = f.idle;
    // The application may write to standard output too; the figures are the last line.
    const auto at = text.rfind("painted_ns=");
    if (rc != 0 || at == std::string::npos ||
        std::sscanf(text.c_str() + at,
                    "painted_ns=%lld content_ns=%lld pss_kb=%ld rss_kb=%ld cpu_ms=%lf own_pss_kb=%ld "
                    "own_private_kb=%ld web_pss_kb=%ld web_anon_pss_kb=%ld",
                    &painted_ns, &content_ns, &m.pss_kb, &m.rss_kb, &f.cpu_ms, &m.own_pss_kb, &m.own_private_kb,
                    &m.web_pss_kb, &m.web_anon_pss_kb) != 9)
        return std::nullopt;
    // A page without paint timing would be timed by another probe than the reference: no figure.
    if (content_ns <= 0) {
        std::fprintf(stderr, "shell_startup: the %s window reported no first contentful paint\n", kind.c_str());
        return std::nullopt;
    }
    const long long launched_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(launched.time_since_epoch()).count();
    f.paint_ms = static_cast<double>(content_ns - launched_ns) / 1e6;
    f.loaded_ms = static_cast<double>(painted_ns - launched_ns) / 1e6;
    return f;
}

int run_app_child(int argc, char** argv);
int run_bare_child();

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
    if (const char* kind = std::getenv(CHILD_VAR))
        return std::string(kind) == "bare" ? run_bare_child() : run_app_child(1, argv);

    std::map<std::string, std::vector<double>> paint, loaded, pss, rss, cpu, own, own_private, web, web_anon;
    for (int i = 0; i < RUNS; ++i) {
        for (const std::string kind : {"app", "bare"}) {
            auto r = one_run(argv[0], kind);
            if (!r) {
                std::fprintf(stderr, "shell_startup: %s run %d failed\n", kind.c_str(), i + 1);
                return 1;
            }
            const TreeMemory& m = r->idle;
            if (std::getenv("QL_BENCH_VERBOSE"))
                std::fprintf(stderr,
                             "%s run %d: first paint %.0f ms, loaded and drawn %.0f ms (processor %.0f ms), PSS %.1f "
                             "MiB (own process %.1f, its private pages %.1f; web processes %.1f, of which their own "
                             "pages %.1f)\n",
                             kind.c_str(), i + 1, r->paint_ms, r->loaded_ms, r->cpu_ms, m.pss_kb / 1024.0,
                             m.own_pss_kb / 1024.0, m.own_private_kb / 1024.0, m.web_pss_kb / 1024.0,
                             m.web_anon_pss_kb / 1024.0);
            paint[kind].push_back(r->paint_ms);
            loaded[kind].push_back(r->loaded_ms);
            cpu[kind].push_back(r->cpu_ms);
            pss[kind].push_back(m.pss_kb / 1024.0);
            rss[kind].push_back(m.rss_kb / 1024.0);
            own[kind].push_back(m.own_pss_kb / 1024.0);
            own_private[kind].push_back(m.own_private_kb / 1024.0);
            web[kind].push_back(m.web_pss_kb / 1024.0);
            web_anon[kind].push_back(m.web_anon_pss_kb / 1024.0);
        }
    }
    const std::string n = " n=" + std::to_string(RUNS);
    ql::bench::print_bench("shell.first_paint_ms", median(paint["app"]), "ms", median(paint["bare"]),
                           "ratio<=1.2" + n);
    ql::bench::print_bench("shell.loaded_paint_ms", median(loaded["app"]), "ms", median(loaded["bare"]), "none" + n);
    ql::bench::print_bench("shell.first_paint_cpu_ms", median(cpu["app"]), "ms", median(cpu["bare"]), "none" + n);
    ql::bench::print_bench("shell.idle_pss_mb", median(pss["app"]), "MiB", median(pss["bare"]), "ratio<=1.25" + n);
    ql::bench::print_bench("shell.idle_rss_sum_mb", median(rss["app"]), "MiB", median(rss["bare"]), "none" + n);
    // Where the idle memory is.
    ql::bench::print_bench("shell.idle_pss_own_mb", median(own["app"]), "MiB", median(own["bare"]), "none" + n);
    ql::bench::print_bench("shell.idle_private_own_mb", median(own_private["app"]), "MiB", median(own_private["bare"]),
                           "info" + n);
    ql::bench::print_bench("shell.idle_pss_web_mb", median(web["app"]), "MiB", median(web["bare"]), "none" + n);
    ql::bench::print_bench("shell.idle_pss_web_anon_mb", median(web_anon["app"]), "MiB", median(web_anon["bare"]),
                           "none" + n);
    return 0;
}

namespace {

// Once the page has loaded and drawn two frames: that time, its first contentful paint (0 when
// unknown) and the processor time so far, then the memory after a quiet spell, on standard
// output; then the process ends at once (the parent removes the data folder).
void report_and_end(std::chrono::nanoseconds painted, std::optional<Clock::time_point> content) {
    const double cpu_ms = tree_cpu_ms(::getpid());
    std::this_thread::sleep_for(IDLE_AFTER_PAINT);
    const TreeMemory idle = tree_memory(::getpid());
    const long long content_ns =
        content ? std::chrono::duration_cast<std::chrono::nanoseconds>(content->time_since_epoch()).count() : 0;
    std::printf("\npainted_ns=%lld content_ns=%lld pss_kb=%ld rss_kb=%ld cpu_ms=%.0f own_pss_kb=%ld own_private_kb=%ld "
                "web_pss_kb=%ld web_anon_pss_kb=%ld\n",
                static_cast<long long>(painted.count()), content_ns, idle.pss_kb, idle.rss_kb, cpu_ms,
                idle.own_pss_kb, idle.own_private_kb, idle.web_pss_kb, idle.web_anon_pss_kb);
    std::fflush(stdout);
    std::_Exit(0);
}

// The application as it starts for a user.
int run_app_child(int argc, char** argv) {
    std::thread([] {
        if (!ql::dispatch::main_page_painted().wait_for(std::chrono::seconds(60))) {
            std::fprintf(stderr, "shell_startup: the main window never painted\n");
            std::_Exit(1);
        }
        const auto painted = Clock::now().time_since_epoch();
        report_and_end(painted, ql::dispatch::main_page_first_content());
    }).detach();
    return ql::app::process_main(argc, argv);
}

// The same shell and web engine with one window of the same size and a small static page.
int run_bare_child() {
    // Inside the run's own data folder, which the parent removes.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const fs::path data = fs::path(data_home ? data_home : fs::temp_directory_path().c_str()) / "bare";
    shell::ShellOptions options;
    options.product_name = "bare";
    options.version = "0";
    options.identifier = "bench.bare";
    options.windows.push_back(shell::WindowSpec{.label = "main", .title = "bare", .page = "index.html", .width = 1100,
                                                .height = 700, .min_width = 900, .min_height = 600, .centered = true,
                                                .decorated = false});
    options.data_dir = data;
    options.assets = [](const std::string&) -> ql::Result<shell::AssetResponse> {
        return shell::AssetResponse{"<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
                                    "<body><h1>Quorumlane</h1><p>A static page.</p></body></html>",
                                    "text/html", ""};
    };
    shell::Shell* raw = nullptr;
    options.on_ready = [&] {
        auto main = raw->window("main");
        main->when_first_painted([weak = std::weak_ptr<shell::ShellWindow>(main)] {
            const auto painted = Clock::now().time_since_epoch();
            const auto window = weak.lock();
            const auto content = window ? window->first_content_painted() : std::nullopt;
            std::thread([painted, content] { report_and_end(painted, content); }).detach();
        });
    };
    auto built = shell::Shell::build(std::move(options));
    if (!built) {
        std::fprintf(stderr, "shell_startup: %s\n", built.error().message.c_str());
        return 1;
    }
    raw = built->get();
    return (*built)->run();
}

}  // namespace
