#pragma once

// When the pages' script engine hands a function to its optimizing compiler. Its web processes
// read the engine's options from their environment, which they inherit from this process.

namespace ql::platform::shell {

// The engine's warm-up count (runs, weighted by the engine) before a function is optimized: five
// times the engine's default of 1,000. At start the pages run most of their code a few hundred
// times (the first render, the store's set-up) and the default optimized much of it, 5 to 7 MiB
// of compiled code and its profiles kept at rest that no later frame needed; code that runs on
// and on (a recording's live view) still reaches the compiler within moments.
inline constexpr const char* OPTIMIZE_AFTER_WARM_UP = "5000";
inline constexpr const char* OPTIMIZE_AFTER_WARM_UP_OPTIONS[] = {"JSC_thresholdForOptimizeAfterWarmUp",
                                                                  "JSC_thresholdForOptimizeAfterLongWarmUp"};

// Puts the count in the environment for the web processes started from now on; a value the
// environment already holds (a developer's own) stays. Changes the environment: call it on the
// main thread before other threads start reading it.
void set_page_script_tiering();

}  // namespace ql::platform::shell
