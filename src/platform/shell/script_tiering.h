#pragma once

#include <string_view>

// Which of the script engine's compilers run the pages' code. The web processes read the
// engine's options from their environment, which they inherit from this process.

namespace ql::platform::shell {

// The engine's optimizing compiler (and the one above it, which builds on its output) stays
// off: the pages run on the interpreter and the baseline compiler. At start the first render
// and the stores' set-up run much of the pages' code just often enough to be optimized, and the
// optimized code, its profiles and the compiler's own memory stayed with the web process at
// rest (5 to 10 MiB), where no later frame used them. The pages' steady work costs a little
// more without it: a long meeting's live view and meters took about 2 % more processor time.
inline constexpr std::string_view OPTIMIZING_COMPILER_OPTION = "useDFGJIT";
inline constexpr const char* OPTIMIZING_COMPILER_VARIABLE = "JSC_useDFGJIT";

// Puts the choice in the environment for the web processes started from now on; a value the
// environment already holds (a developer's own) stays. Changes the environment: call it on the
// main thread before other threads start reading it.
void set_page_script_tiering();

// Whether this engine has a boolean option of that name.
bool engine_has_boolean_option(std::string_view name);

}  // namespace ql::platform::shell
