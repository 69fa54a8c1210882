// recording.cpu_per_audio_s: processor time of the running program (the native process and the
// web processes it started) per second of audio, while it records a long meeting from a private
// PulseAudio microphone with streaming recognition to the loopback service and the Transcribe
// page drawing the live lines. The reference, measured over the same stretch of the same run,
// is ffmpeg capturing the same microphone and encoding it to AAC. recording.rss_growth_mb: the
// native process's resident memory over the stretch (after a warm-up that ends once the first
// audio checkpoint is written: its buffer is full and the encoder's check has loaded its
// libraries), in MB; recording.web_rss_growth_mb the same for WebKit's processes. Both are the
// median of the samples over the stretch's last minute against the median over its first
// minute, since one sample at each end moves with the page's garbage collection and with where
// the audio buffer is in its 30 s cycle; the growth between the two end samples is an info line,
// and so is the native growth of anonymous memory alone (without library pages, which the kernel
// drops and reads again when the machine runs short of memory, so that the whole figure can fall).
//
// Beside the figures, where the processor time went (info lines, s of processor per s of
// audio): per process kind (the native process, its web processes, the child processes it ran
// and reaped, such as the checkpoint encoder) and per named thread of each.
//
// Length: the first argument or QL_LONG_MEETING_S, in seconds of audio (default 600; the
// target recording_long_meeting_hour: 3600).
//
// The target recording_long_meeting_minimised measures the same meeting with the main window
// minimised (a window manager runs on the private X server for it, as on a desktop), and shows
// the window again only after the stretch, to count the live lines; its figures carry the
// suffix ".minimised".

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_line.h"
#include "streaming_session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto WARM_UP = 15s;
const char* const PHRASES[] = {
    "The meeting starts now.", "Please share the numbers.", "Sales grew in the north.",
    "Costs stayed flat this month.", "We hire two engineers.", "The launch moves to May.",
    "Any other questions?", "Thank you all for coming.",
};

struct ProcStat {
    pid_t ppid = 0;
    double cpu_s = 0.0;       // user + system of the process itself
    double children_s = 0.0;  // user + system of its children that ended and were reaped
};

// The fields after the name of one /proc stat line (the name itself into `name`); empty when unreadable.
std::vector<std::string> stat_fields(const fs::path& stat_file, std::string* name = nullptr) {
    std::ifstream in(stat_file);
    std::string line;
    if (!std::getline(in, line)) return {};
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    if (name) *name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Every process's parent and processor time, from /proc.
std::map<pid_t, ProcStat> read_processes() {
    std::map<pid_t, ProcStat> out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto fields = stat_fields(entry.path() / "stat");
        // After the name: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14).
        if (fields.size() < 15) continue;
        out[static_cast<pid_t>(std::stol(name))] = {static_cast<pid_t>(std::stol(fields[1])),
                                                     (std::stod(fields[11]) + std::stod(fields[12])) / tick,
                                                     (std::stod(fields[13]) + std::stod(fields[14])) / tick};
    }
    return out;
}

std::vector<pid_t> tree_of(pid_t root, const std::map<pid_t, ProcStat>& all) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, stat] : all)
            if (stat.ppid == tree[i]) tree.push_back(pid);
    return tree;
}

double tree_cpu_s(pid_t root) {
    const auto all = read_processes();
    double sum = 0.0;
    for (pid_t pid : tree_of(root, all))
        if (auto it = all.find(pid); it != all.end()) sum += it->second.cpu_s;
    return sum;
}

// Processor seconds by "<process kind>/<thread name>" over the program's tree: "native" for the
// program itself, "web" for WebKit's processes, "child" for any other process it started, and
// "child/reaped" for the children of the program that ended (the checkpoint encodes).
using Breakdown = std::map<std::string, double>;

Breakdown breakdown_of(pid_t root) {
    const auto all = read_processes();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    Breakdown out;
    for (pid_t pid : tree_of(root, all)) {
        std::string process;
        if (stat_fields(fs::path("/proc") / std::to_string(pid) / "stat", &process).empty()) continue;
        const std::string kind = pid == root ? "native" : process.rfind("WebKit", 0) == 0 ? "web" : "child";
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
            std::string thread;
            const auto fields = stat_fields(task.path() / "stat", &thread);
            if (fields.size() < 13) continue;
            out[kind + "/" + thread] += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
        }
    }
    if (auto it = all.find(root); it != all.end()) out["child/reaped"] += it->second.children_s;
    return out;
}

// The stretch's share of each entry, per second of audio: per kind, then per thread from
// 0.002 s/s up (fewer lines, and what is left out is noise).
void print_breakdown(const Breakdown& before, const Breakdown& after, int seconds) {
    std::map<std::string, double> kinds;
    std::vector<std::pair<std::string, double>> threads;
    for (const auto& [key, total] : after) {
        const auto it = before.find(key);
        const double share = (total - (it == before.end() ? 0.0 : it->second)) / seconds;
        kinds[key.substr(0, key.find('/'))] += share;
        if (share >= 0.002) threads.emplace_back(key, share);
    }
    for (const auto& [kind, share] : kinds)
        ql::bench::print_bench("recording.cpu_per_audio_s." + kind, share, "s/s", std::nullopt, "info");
    for (auto& [key, share] : threads) {
        std::string name = key;
        for (char& c : name)
            if (c == ' ') c = '_';  // a figure's name is one word
        ql::bench::print_bench("recording.cpu_per_audio_s." + name, share, "s/s", std::nullopt, "info");
    }
}

// One "<field>: <n> kB" line of /proc/<pid>/status, in MB: "VmRSS" by default, "RssAnon" for
// the anonymous part alone (the heap, stacks, buffers), which the kernel's dropping and
// reloading of the program's library pages under memory pressure does not move.
double rss_mb(pid_t pid, const std::string& field = "VmRSS") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0.0;
}

// The resident memory of WebKit's processes in the program's tree. Other children (the
// checkpoint encoder runs every 30 s) come and go and would make the figure a matter of luck.
double web_rss_mb(pid_t root) {
    double sum = 0.0;
    for (pid_t pid : tree_of(root, read_processes())) {
        std::string process;
        if (pid == root || stat_fields(fs::path("/proc") / std::to_string(pid) / "stat", &process).empty()) continue;
        if (process.rfind("WebKit", 0) == 0) sum += rss_mb(pid);
    }
    return sum;
}

// The native process's and WebKit's resident memory sampled every few seconds while the
// measured stretch runs.
struct RssSample {
    double at = 0.0;  // s into the stretch
    double native_mb = 0.0;
    double native_anon_mb = 0.0;
    double web_mb = 0.0;
};

class RssSampler {
public:
    explicit RssSampler(pid_t root) : thread_([this, root] {
        const auto start = Clock::now();
        while (!stop_) {
            const double native = rss_mb(root), native_anon = rss_mb(root, "RssAnon"), web = web_rss_mb(root);
            const double at = std::chrono::duration<double>(Clock::now() - start).count();
            {
                std::lock_guard lock(mutex_);
                samples_.push_back({at, native, native_anon, web});
            }
            std::unique_lock lock(mutex_);
            woken_.wait_for(lock, SAMPLE_EVERY, [this] { return stop_.load(); });
        }
    }) {}
    ~RssSampler() { finish(); }

    void finish() {
        stop_ = true;
        woken_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Median over the first and over the last `window` seconds of the samples; the window is a
    // quarter of a short stretch so that the two never overlap.
    // The median of the last window less the median of the first, of one figure of the samples.
    double median_growth(double window, double RssSample::*figure) const {
        std::lock_guard lock(mutex_);
        if (samples_.empty()) return 0.0;
        const double span = samples_.back().at;
        window = std::min(window, span / 4);
        std::vector<double> first, last;
        for (const auto& sample : samples_) {
            if (sample.at <= window) first.push_back(sample.*figure);
            if (sample.at >= span - window) last.push_back(sample.*figure);
        }
        return median_of(last) - median_of(first);
    }

private:
    static constexpr auto SAMPLE_EVERY = 2s;
    static double median_of(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    mutable std::mutex mutex_;
    std::condition_variable woken_;
    std::atomic<bool> stop_{false};
    std::vector<RssSample> samples_;
    std::thread thread_;
};

// The page's event traffic over a short stretch before the measured one (counting costs the
// page a little, so not while it is measured): message texts delivered per second, and per
// event name its records per second and their bytes per second.
constexpr auto TRAFFIC_STRETCH = 10s;

void print_event_traffic(const ql::test::AppSession& app) {
    app.eval(R"JS(
      const parse = JSON.parse;
      const seen = { texts: 0, events: {} };
      window.__benchTraffic = { parse, seen };
      JSON.parse = function (text, ...rest) {
        const value = parse.call(this, text, ...rest);
        if (typeof text === "string" && text.includes('"callback"')) {
          seen.texts++;
          const list = Array.isArray(value) ? value : [value];
          for (const m of list) {
            const name = m?.record?.event;
            if (typeof name !== "string") continue;
            const e = (seen.events[name] ??= { n: 0, bytes: 0 });
            e.n++;
            e.bytes += JSON.stringify(m).length;
          }
        }
        return value;
      };
      return 0;)JS");
    std::this_thread::sleep_for(TRAFFIC_STRETCH);
    const json seen = app.eval(R"JS(
      const { parse, seen } = window.__benchTraffic;
      JSON.parse = parse;
      return seen;)JS");
    if (!seen.is_object() || !seen.contains("events") || !seen["events"].is_object()) return;
    const double span = std::chrono::duration<double>(TRAFFIC_STRETCH).count();
    ql::bench::print_bench("recording.page_texts_per_s", seen["texts"].get<double>() / span, "1/s", std::nullopt, "info");
    const auto events = seen["events"].get<std::map<std::string, json>>();
    for (const auto& [name, e] : events) {
        ql::bench::print_bench("recording.events_per_s." + name, e["n"].get<double>() / span, "1/s", std::nullopt, "info");
        ql::bench::print_bench("recording.event_bytes_per_s." + name, e["bytes"].get<double>() / span, "B/s", std::nullopt,
                               "info");
    }
}

// ffmpeg capturing the microphone for `seconds` and encoding it to AAC; its processor time.
class Reference {
public:
    explicit Reference(int seconds) {
        const std::string length = std::to_string(seconds);
        std::vector<std::string> args{"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-f", "pulse", "-i",
                                      "Microphone_Test", "-t", length, "-c:a", "aac", "-f", "null", "-"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    // Waits for the end; negative when it failed.
    double wait_cpu_s() {
        if (pid_ <= 0) return -1;
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, 0, &usage) != pid_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        pid_ = -1;
        auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return s(usage.ru_utime) + s(usage.ru_stime);
    }
    ~Reference() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

#ifdef QL_LONG_MEETING_MINIMISED
constexpr bool MINIMISED = true;
#else
constexpr bool MINIMISED = false;
#endif

// A window manager on the private X server: without one a window cannot be minimised.
class WindowManager {
public:
    WindowManager() {
        char path[] = "/usr/bin/openbox";
        char* argv[] = {path, nullptr};
        if (posix_spawn(&pid_, path, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    bool started() const { return pid_ > 0; }
    ~WindowManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    pid_t pid_ = -1;
};

// Minimises or shows the main window again and waits until the page says so.
bool set_minimised(const ql::test::AppSession& app, bool minimised) {
    const auto deadline = Clock::now() + 30s;
    const std::string want = minimised ? "hidden" : "visible";
    for (;;) {
        app.control({{"op", minimised ? "minimize" : "unminimize"}});
        if (app.eval("return document.visibilityState;") == want) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(500ms);
    }
}

int run(int seconds) {
    std::optional<WindowManager> wm;
    if (MINIMISED) {
        wm.emplace();
        if (!wm->started()) {
            std::fprintf(stderr, "no window manager (/usr/bin/openbox) could be started\n");
            return 1;
        }
    }
    const auto session = ql::bench::start_streaming_session(PHRASES);
    if (!session) return 1;
    auto& pulse = *session->pulse;
    auto& app = *session->app;
    auto& server = *session->server;
    const auto& speech = session->speech;
    app.invoke("start_recording", {{"meetingName", "Rec_long"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
    if (!app.wait_until("document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')",
                        60s)) {
        std::fprintf(stderr, "the recording did not start\n");
        return 1;
    }

    // Someone speaks, with pauses, for the whole meeting.
    std::atomic<bool> speaking{true};
    std::thread speaker([&] {
        for (std::size_t i = 0; speaking; ++i) {
            pulse.play(speech[i % speech.size()], "micfeed").wait();
            std::this_thread::sleep_for(800ms);
        }
    });
    if (MINIMISED && !set_minimised(app, true)) {
        std::fprintf(stderr, "the page still says it is shown with the window minimised\n");
        return 1;
    }
    std::this_thread::sleep_for(WARM_UP);

    print_event_traffic(app);
    // The first checkpoint fills the audio buffer and loads what its check reads the file with,
    // once; from then on the buffer's room is reused.
    const auto checkpoint_deadline = Clock::now() + 120s;
    while (app.log_text().find("Saved checkpoint 1:") == std::string::npos) {
        if (Clock::now() > checkpoint_deadline) {
            std::fprintf(stderr, "no audio checkpoint was written\n");
            return 1;
        }
        std::this_thread::sleep_for(500ms);
    }

    const pid_t pid = app.pid();
    const Breakdown spent0 = breakdown_of(pid);
    const double cpu0 = tree_cpu_s(pid), rss0 = rss_mb(pid), web_rss0 = web_rss_mb(pid);
    const std::size_t finals0 = server.final_texts().size();
    RssSampler sampled_rss(pid);
    Reference reference(seconds);
    const double ref_cpu = reference.wait_cpu_s();
    sampled_rss.finish();
    const double rss_growth = sampled_rss.median_growth(60, &RssSample::native_mb);
    const double anon_rss_growth = sampled_rss.median_growth(60, &RssSample::native_anon_mb);
    const double web_rss_growth = sampled_rss.median_growth(60, &RssSample::web_mb);
    const double cpu1 = tree_cpu_s(pid), rss1 = rss_mb(pid), web_rss1 = web_rss_mb(pid);
    const Breakdown spent1 = breakdown_of(pid);
    const std::size_t finals = server.final_texts().size() - finals0;
    // Shown again, the live view draws the lines that came while it was minimised.
    if (MINIMISED && !set_minimised(app, false)) {
        std::fprintf(stderr, "the page did not come back when the window was shown again\n");
        return 1;
    }
    const long lines = app.eval("return document.querySelectorAll('[data-testid=line]').length;").get<long>();
    speaking = false;
    speaker.join();
    app.invoke("stop_recording", {{"args", {{"save_path", ""}}}});

    if (ref_cpu < 0) {
        std::fprintf(stderr, "the ffmpeg reference failed\n");
        return 1;
    }
    if (finals == 0 || lines == 0) {
        std::fprintf(stderr, "no live lines during the meeting (finals %zu, page lines %ld)\n", finals, lines);
        return 1;
    }
    const std::string n = " audio_s=" + std::to_string(seconds) + " finals=" + std::to_string(finals);
    const std::string variant = MINIMISED ? ".minimised" : "";
    ql::bench::print_bench("recording.cpu_per_audio_s" + variant, (cpu1 - cpu0) / seconds, "s/s", ref_cpu / seconds,
                           (MINIMISED ? "ratio<=1.5" : "ratio<=2") + n);
    ql::bench::print_bench("recording.rss_growth_mb" + variant, rss_growth, "MB", std::nullopt, "<=10" + n);
    ql::bench::print_bench("recording.web_rss_growth_mb" + variant, web_rss_growth, "MB", std::nullopt, "<=10" + n);
    // The native growth without the library pages, measured the same way.
    ql::bench::print_bench("recording.rss_growth_mb.anon" + variant, anon_rss_growth, "MB", std::nullopt, "info");
    // The growth between the two single samples at the ends, for comparison with earlier runs.
    ql::bench::print_bench("recording.rss_growth_mb.ends" + variant, rss1 - rss0, "MB", std::nullopt, "info");
    ql::bench::print_bench("recording.web_rss_growth_mb.ends" + variant, web_rss1 - web_rss0, "MB", std::nullopt,
                           "info");
    print_breakdown(spent0, spent1, seconds);
    return 0;
}

}  // namespace

#ifndef QL_LONG_MEETING_DEFAULT_S
#define QL_LONG_MEETING_DEFAULT_S 600
#endif

int main(int argc, char** argv) {
    int seconds = QL_LONG_MEETING_DEFAULT_S;
    if (argc > 1) seconds = std::atoi(argv[1]);
    else if (const char* env = std::getenv("QL_LONG_MEETING_S")) seconds = std::atoi(env);
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds of audio > 0]\n", argv[0]);
        return 2;
    }
    // The program needs a display and a session bus of its own: run again under the GUI runner.
    if (!std::getenv("QL_LONG_BENCH_INNER")) {
        setenv("QL_LONG_BENCH_INNER", "1", 1);
        setenv("QL_LONG_MEETING_S", std::to_string(seconds).c_str(), 1);
        execl(QL_GUI_RUN, QL_GUI_RUN, argv[0], static_cast<char*>(nullptr));
        std::perror("exec gui_run.sh");
        return 1;
    }
    setenv("QL_BUILD_DIR", QL_BENCH_BUILD_DIR, 0);
    return run(seconds);
}
