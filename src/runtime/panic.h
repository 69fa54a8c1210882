#pragma once
// What happens when a job or a thread loop fails with an exception that nothing handled.
// Every catch-all of the runtime (task pools, named threads) ends here. Without a hook the
// failure is logged at Error; the process entry installs a hook that also writes the crash
// file. The thread that failed keeps running (pool) or ends (named thread); the process
// does not stop.

#include <functional>
#include <string_view>

namespace ql::runtime {

// context: the thread or pool name; message: the exception's text.
using PanicHook = std::function<void(std::string_view context, std::string_view message)>;

// Installs the hook (replacing any earlier one). The hook is responsible for logging.
void set_panic_hook(PanicHook hook);

// Reports an unhandled failure: calls the hook, or logs "<context> panicked: <message>".
// Never throws.
void report_panic(std::string_view context, std::string_view message) noexcept;

// Runs f, reporting any exception it throws under `context`.
template <class F>
void run_guarded(std::string_view context, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        report_panic(context, e.what());
    } catch (...) {
        report_panic(context, "unknown exception");
    }
}

}  // namespace ql::runtime
