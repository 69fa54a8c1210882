#pragma once
// What happens when a job or a thread loop fails with an exception that nothing handled.
// Every catch-all of the runtime (task pools, named threads) ends here. Without a hook the
// failure is logged at Error; the process entry installs a hook that also writes the crash
// file. The thread that failed keeps running (pool) or ends (named thread); the process
// does not stop.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ql::runtime {

// An exception that remembers where it was raised, so a crash report can name the place.
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where) {}
    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};

// An unhandled failure as a crash report shows it.
struct PanicInfo {
    std::optional<std::string> message;  // nullopt: the payload carries no text
    std::string file = "?";              // where it was raised, when the payload knows
    std::uint32_t line = 0;
};

// Text and place of a failure: a Panic gives both, other exceptions and thrown texts their
// text only, any other payload neither.
PanicInfo describe_failure(std::exception_ptr failure) noexcept;

// context: the thread or pool name.
using PanicHook = std::function<void(std::string_view context, const PanicInfo& info)>;

// Installs the hook (replacing any earlier one). The hook is responsible for logging.
void set_panic_hook(PanicHook hook);

// Reports an unhandled failure: calls the hook, or logs "<context> panicked: <message>".
// Never throws.
void report_panic(std::string_view context, const PanicInfo& info) noexcept;
void report_panic(std::string_view context, std::exception_ptr failure) noexcept;

// Runs f, reporting any exception it throws under `context`.
template <class F>
void run_guarded(std::string_view context, F&& f) noexcept {
    try {
        f();
    } catch (...) {
        report_panic(context, std::current_exception());
    }
}

}  // namespace ql::runtime
