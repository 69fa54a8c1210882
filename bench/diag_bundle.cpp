// Building the diagnostic bundle over 20 log files of 320 KiB full of credentials and home
// paths, against plainly reading the same files.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_line.h"
#include "diagnostics/diag_bundle.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FILES = 20;
// An odd count, so the median is a real middle value: v[15 / 2] is the eighth of 15 sorted times.
constexpr int RUNS = 15;

std::string log_text(int file) {
    const std::string lines[] = {
        "[2025-03-01 12:00:00.123] [INFO] [app_lib::net src/net/http_client.cpp:42] POST https://u:pw@api.example/v1/x?api_key=abc123&page=2",
        "[2025-03-01 12:00:00.124] [DEBUG] [app_lib src/app/run.cpp:7] Authorization: Bearer abcdefghijklmnop",
        "[2025-03-01 12:00:00.125] [INFO] [app_lib::storage src/database/db.cpp:9] opened /srv/bench-user/.local/share/com.quorumlane.app/db.sqlite",
        "[2025-03-01 12:00:00.126] [WARN] [app_lib src/x.cpp:1] key ql-abcdef123456 rejected for /home/alice/models and C:\\Users\\bob\\x",
        "[2025-03-01 12:00:00.127] [INFO] [app_lib::audio::pipeline src/audio/pipeline.cpp:123] chunk 42 mixed 480 samples at 48000 Hz",
        "[2025-03-01 12:00:00.128] [INFO] [app_lib src/y.cpp:3] reply {\"token\":\"t0k3n\",\"credits\":12,\"name\":\"会议\"}",
    };
    std::string out;
    // The file number shifts where the cycle of six lines starts: file 4 begins with the fifth
    // line, then the sixth, then the first. The files therefore differ while holding nearly the
    // same mix.
    for (std::size_t i = 0; out.size() < ql::diagnostics::LOG_TAIL_BYTES; ++i) out += lines[(i + file) % 6] + "\n";
    // The loop stops at or just past the limit. Cutting the excess makes every file exactly
    // LOG_TAIL_BYTES long, though its last line may be broken off.
    out.resize(ql::diagnostics::LOG_TAIL_BYTES);
    return out;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / "ql-diag-bench";
    // The folder name is fixed, so leftovers of an interrupted run are cleared before new files
    // are written.
    fs::remove_all(root);
    fs::create_directories(root / "logs");
    std::vector<fs::path> files;
    for (int i = 0; i < FILES; ++i) {
        // Starting at 100 keeps the numbers at three digits, app_100 to app_119, so sorting by
        // name matches the numeric order.
        files.push_back(root / "logs" / ("app_" + std::to_string(100 + i) + ".log"));
        std::ofstream(files.back(), std::ios::binary) << log_text(i);
    }
    ::setenv("HOME", "/srv/bench-user", 1);
    ::setenv("APP_LOG_FILE", files.front().c_str(), 1);

    // Takes its vector by value, so sorting leaves the caller's list in order.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> bundle_ms, read_ms;
    // Collects the sizes from both sides, so that neither the bundle nor the read text goes
    // unused.
    std::size_t sink = 0;
    for (int r = 0; r < RUNS; ++r) {
        auto t0 = Clock::now();
        sink += ql::diagnostics::build_diag_log(FILES, std::nullopt, std::nullopt, std::nullopt).size();
        bundle_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

        t0 = Clock::now();
        for (const auto& f : files) {
            // The reference opens each file anew and copies its whole content into a string, with
            // no processing of the text.
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            sink += ss.str().size();
        }
        read_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // Removed before the check below, so the folder is gone on either way out.
    fs::remove_all(root);
    if (sink == 0) return 1;
    ql::bench::print_bench("diag.bundle_ms", median(bundle_ms), "ms", median(read_ms), "<=100");
    return 0;
}
