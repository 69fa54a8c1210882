// Lines per second through the file logger, against plain writes of the same bytes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/file_logger.h"
#include "cpu_time.h"
#include "platform/process/system_facts.h"

namespace fs = std::filesystem;

// The same number of lines goes first through bare writes to standard error and a file, then
// through the logger into a second file. Each loop is measured for elapsed and processor time, and
// both are turned into lines per second. Results go to standard output, which stays visible while
// standard error is discarded.
int main() {
    constexpr int LINES = 200000;
    const fs::path dir = fs::temp_directory_path() / "ql-logger-bench";
    fs::create_directories(dir);
    std::string err;

    // Standard error goes to /dev/null so the terminal does not dominate the figure.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;

    auto plain = ql::platform::AppendFile::open(dir / "plain.log", err);
    // Formatted once, outside the timed loop, so the reference pays for writing only.
    const std::string sample = ql::app::file_log_format(
        {ql::log::Level::Info, "app_lib::audio::pipeline", "src/audio/pipeline.cpp", 123, "chunk 42 mixed 480 samples"});
    const auto plain_spent = ql::bench::spent_on([&] {
        for (int i = 0; i < LINES; ++i) {
            ql::platform::write_stderr(sample);
            plain->write_all(sample);
        }
    });

    auto file = ql::platform::AppendFile::open(dir / "logger.log", err);
    ql::app::FileLogger logger(ql::log::LevelFilter::Info, std::move(*file));
    const auto logger_spent = ql::bench::spent_on([&] {
        for (int i = 0; i < LINES; ++i) {
            // The number changes with each line, so building the message is part of the logger's
            // time.
            const std::string msg = "chunk " + std::to_string(i) + " mixed 480 samples";
            logger.log({ql::log::Level::Info, "app_lib::audio::pipeline", "src/audio/pipeline.cpp", 123, msg});
        }
    });
    // Both files are still open here; POSIX allows their names to be removed first.
    fs::remove_all(dir);

    // A ratio above 1 means the logger was faster: 200,000 lines in 0.5 s are 400,000 lines/s.
    const double value = LINES / logger_spent.wall_s, ref = LINES / plain_spent.wall_s;
    std::printf("BENCH logger.lines_per_second value=%.0f unit=lines/s ref=%.0f ratio=%.3f n=%d\n", value, ref,
                value / ref, LINES);
    // The same per second of processor time.
    const double value_cpu = LINES / logger_spent.cpu_s, ref_cpu = LINES / plain_spent.cpu_s;
    std::printf("BENCH logger.lines_per_second.cpu value=%.0f unit=lines/s ref=%.0f ratio=%.3f goal=info n=%d\n",
                value_cpu, ref_cpu, value_cpu / ref_cpu, LINES);
    return 0;
}
