// Lines per second through the file logger, against plain writes of the same bytes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/file_logger.h"
#include "platform/process/system_facts.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main() {
    constexpr int LINES = 200000;
    const fs::path dir = fs::temp_directory_path() / "ql-logger-bench";
    fs::create_directories(dir);
    std::string err;

    // Standard error goes to /dev/null so the terminal does not dominate the figure.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;

    auto plain = ql::platform::AppendFile::open(dir / "plain.log", err);
    const std::string sample = ql::app::file_log_format(
        {ql::log::Level::Info, "app_lib::audio::pipeline", "src/audio/pipeline.cpp", 123, "chunk 42 mixed 480 samples"});
    auto t0 = Clock::now();
    for (int i = 0; i < LINES; ++i) {
        ql::platform::write_stderr(sample);
        plain->write_all(sample);
    }
    const double plain_s = std::chrono::duration<double>(Clock::now() - t0).count();

    auto file = ql::platform::AppendFile::open(dir / "logger.log", err);
    ql::app::FileLogger logger(ql::log::LevelFilter::Info, std::move(*file));
    t0 = Clock::now();
    for (int i = 0; i < LINES; ++i) {
        const std::string msg = "chunk " + std::to_string(i) + " mixed 480 samples";
        logger.log({ql::log::Level::Info, "app_lib::audio::pipeline", "src/audio/pipeline.cpp", 123, msg});
    }
    const double logger_s = std::chrono::duration<double>(Clock::now() - t0).count();
    fs::remove_all(dir);

    const double value = LINES / logger_s, ref = LINES / plain_s;
    std::printf("BENCH logger.lines_per_second value=%.0f unit=lines/s ref=%.0f ratio=%.3f n=%d\n", value, ref,
                value / ref, LINES);
    return 0;
}
