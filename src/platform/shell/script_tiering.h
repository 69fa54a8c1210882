#pragma once

#include <string>
#include <string_view>

// Which of the script engine's compilers run the pages' code, and when. The web processes read
// the engine's options from their environment ("JSC_" and the option's name), which they
// inherit from this process.

namespace ql::platform::shell {

enum class EngineOptionKind { Boolean, Integer };

struct EngineOption {
    std::string_view name;
    EngineOptionKind kind;
    std::string_view value;
};

inline constexpr EngineOption PAGE_SCRIPT_OPTIONS[] = {
    // The optimizing compiler (and the one above it, which builds on its output) stays off: the
    // pages run on the interpreter and the baseline compiler. At start the first render and the
    // stores' set-up run much of the pages' code just often enough to be optimized, and the
    // optimized code, its profiles and the compiler's own memory stayed with the web process at
    // rest (5 to 10 MiB), where no later frame used them. The pages' steady work costs a little
    // more without it: a long meeting's live view and meters took about 2 % more processor time.
    {"useDFGJIT", EngineOptionKind::Boolean, "0"},
    // The baseline compiler takes a function after four times the engine's default warm-up
    // (500): start-up's one-off code stays in the interpreter (about 1.5 MiB less compiled code
    // and data at rest), while code that keeps running, as a recording's live view does, is
    // compiled within moments; a long meeting took the same processor time.
    {"thresholdForJITAfterWarmUp", EngineOptionKind::Integer, "2000"},
};

// The environment variable the engine reads `option` from.
std::string environment_variable(const EngineOption& option);

// Puts the options in the environment for the web processes started from now on; a value the
// environment already holds (a developer's own) stays. Changes the environment: call it on the
// main thread before other threads start reading it.
void set_page_script_tiering();

// Whether this engine has an option of that name and kind.
bool engine_has_option(std::string_view name, EngineOptionKind kind);

}  // namespace ql::platform::shell
