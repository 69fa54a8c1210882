#pragma once

namespace ql::app {

inline constexpr const char* LOG_LEVEL_VAR = "QUORUMLANE_LOG";
inline constexpr const char* LOG_STYLE_VAR = "QUORUMLANE_LOG_STYLE";
inline constexpr const char* LOG_FILE_VAR = "APP_LOG_FILE";

using RunFunction = int (*)();

// The program's entry: the command line (--help, --version, refused arguments; for the
// application's own run, no display) answered before anything is created, then log folder and
// file, header, logger, crash hook, two start lines, then run_fn (the application's run() when
// null). Returns the process exit code.
int process_main(int argc, char** argv, RunFunction run_fn = nullptr);

}  // namespace ql::app
