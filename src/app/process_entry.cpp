#include "app/process_entry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/command_line.h"
#include "app/crash_hook.h"
#include "app/file_logger.h"
#include "app/log_files.h"
#include "app/run.h"
#include "app/startup_error_text.h"
#include "app/system_info.h"
#include "common/log.h"
#include "platform/process/heap_settings.h"
#include "platform/process/startup_environment.h"
#include "platform/process/system_facts.h"
#include "platform/shell/display_probe.h"
#include "platform/shell/termination_signals.h"
#include "platform_base/threads/signal_stack.h"
#include "shared/interface_language.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "quorumlane";

log::LevelFilter level_from_env() {
    log::LevelFilter level = log::LevelFilter::Info;
    if (auto v = platform::env_utf8(LOG_LEVEL_VAR)) {
        log::LevelFilter parsed;
        if (log::parse_level_filter(*v, parsed)) level = parsed;
    }
    return level;
}

void write_stdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The command line's own answers: -1 when the program is to start, else the exit code.
int answer_command_line(int argc, char** argv, bool needs_display) {
    const CommandLine line = parse_command_line(std::vector<std::string>(argv, argv + argc));
    const std::string language =
        command_line_language(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    switch (line.action) {
    case CommandLineAction::PrintHelp: write_stdout(help_text(language)); return 0;
    case CommandLineAction::PrintVersion: write_stdout(version_text()); return 0;
    case CommandLineAction::Refuse:
        platform::write_stderr(refused_argument_text(language, line));
        return EXIT_CODE_USAGE;
    case CommandLineAction::Run: break;
    }
    if (needs_display) {
        if (auto problem = platform::shell::find_display_problem()) {
            platform::write_stderr(no_display_text(language, problem->display));
            return EXIT_CODE_NO_DISPLAY;
        }
    }
    return -1;
}

}  // namespace

int process_main(int argc, char** argv, RunFunction run_fn) {
    // Before anything else starts: a logout or Ctrl-C during start-up waits for the main loop
    // and leaves through the clean-up instead of killing the process mid-way.
    platform::shell::TerminationSignals::hold_until_watched();
    platform::capture_startup_environment();  // before this program adds to it
    // Answered before anything is written: a look at the help or the version, or a start
    // without a display, leaves no log, database or crash file behind.
    if (const int code = answer_command_line(argc, argv, /*needs_display=*/!run_fn); code >= 0) return code;
    platform::limit_heap_arenas();  // before any other thread starts
    // The console code page needs no switch here: the terminal already speaks UTF-8.

    if (!platform::env_utf8(LOG_LEVEL_VAR)) platform::set_env(LOG_LEVEL_VAR, "info");

    const auto start = std::chrono::system_clock::now();
    const std::string file_name = log_file_name(start);

    std::filesystem::path log_path = file_name;
    if (auto dir = choose_log_dir()) {
        prune_old_logs(*dir);
        log_path = *dir / file_name;
    }
    // APP_LOG_FILE is read later by code that may run in another folder (crash files, the
    // diagnostic-log commands, child processes), so it must not depend on the current one.
    std::error_code absolute_error;
    if (auto absolute = std::filesystem::absolute(log_path, absolute_error); !absolute_error) log_path = absolute;

    std::string open_error;
    auto file = platform::AppendFile::open(log_path, open_error);
    // Joined before the entry returns: the header is part of the run's log.
    std::jthread header_writer;
    int log_fd = -1;
    if (!file) {
        platform::write_stderr(fmt::format("[WARN] Could not open log file {}: {}\n", log_path.string(), open_error));
        const log::LevelFilter level = level_from_env();
        log::set_max_level(level);
        log::set_logger(std::make_unique<ConsoleLogger>(level, platform::env_utf8(LOG_STYLE_VAR).value_or("")));
    } else {
        platform::set_env(LOG_FILE_VAR, log_path.string());
        const log::LevelFilter level = level_from_env();
        log::set_max_level(level);
        log_fd = file->fd();
        auto logger = std::make_unique<FileLogger>(level, std::move(*file), FileLogger::AwaitHeader{});
        FileLogger* writer = logger.get();
        log::set_logger(std::move(logger));
        // The processor clock is sampled twice, 200 ms apart: the program starts meanwhile,
        // and its first lines follow the header in the file.
        header_writer = std::jthread([writer, path = log_path.string()] {
            platform_base::threads::ensure_signal_stack();
            std::string info = "{}";
            try {
                info = collect_system_info();
            } catch (...) {
                // The header goes out without the facts rather than holding every line back.
            }
            writer->write_header(log_header_text(std::chrono::system_clock::now(), path, info));
        });
    }
    // Crash files and toasts speak the desktop's language until a page tells its own.
    shared::set_system_language(language_of_locale(message_locale()));
    install_crash_hook(log_fd);

    if (log::passes(log::Level::Info, log::max_level())) {
        log_info(LOG_TARGET, "Starting application...");
        log_info(LOG_TARGET, "Unified log file: {}", log_path.string());
    }
    const int code = run_fn ? run_fn() : run();
    if (header_writer.joinable()) header_writer.join();
    if (auto* logger = log::logger()) logger->flush();  // a quick run may end before the header
    return code;
}

}  // namespace ql::app
