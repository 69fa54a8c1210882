/*
 * Turns a caught exception into text and place and passes it to the installed hook, or to the log
 * when there is none. The hook is a shared pointer behind a mutex, so a report takes its own
 * reference and calls it unlocked.
 */
#include "runtime/panic.h"

#include <memory>
#include <mutex>

#include "common/log.h"

namespace ql::runtime {
namespace {

constexpr const char* LOG_TARGET = "app_lib::runtime";

std::mutex g_hook_mutex;
std::shared_ptr<const PanicHook> g_hook;

}  // namespace

PanicInfo describe_failure(std::exception_ptr failure) noexcept {
    PanicInfo info;
    if (!failure) return info;
    // The outer try is needed because a throw inside one of the inner handlers is not caught by
    // its siblings and would end the process at noexcept.
    try {
        try {
            // Panic has to be caught before std::exception, its base, or the place would be lost.
            std::rethrow_exception(failure);
        } catch (const Panic& p) {
            info.message = p.what();
            info.file = p.where().file_name();
            info.line = p.where().line();
        } catch (const std::exception& e) {
            info.message = e.what();
        } catch (const std::string& s) {
            info.message = s;
        } catch (const char* s) {
            if (s) info.message = s;
        } catch (...) {
        }
    } catch (...) {
        // out of memory while copying the text: report what is there
    }
    return info;
}

void set_panic_hook(PanicHook hook) {
    // An empty hook is stored as null, which brings back plain logging.
    auto p = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(p);
}

void report_panic(std::string_view context, const PanicInfo& info) noexcept {
    try {
        std::shared_ptr<const PanicHook> hook;
        {
            std::lock_guard lock(g_hook_mutex);
            hook = g_hook;
        }
        if (hook) {
            (*hook)(context, info);
        } else {
            log_error(LOG_TARGET, "{} panicked: {}", context, info.message.value_or("unparseable panic payload"));
        }
    } catch (...) {
        // reporting never fails the caller
    }
}

void report_panic(std::string_view context, std::exception_ptr failure) noexcept {
    report_panic(context, describe_failure(std::move(failure)));
}

}  // namespace ql::runtime
