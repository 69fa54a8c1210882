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

void set_panic_hook(PanicHook hook) {
    auto p = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(p);
}

void report_panic(std::string_view context, std::string_view message) noexcept {
    try {
        std::shared_ptr<const PanicHook> hook;
        {
            std::lock_guard lock(g_hook_mutex);
            hook = g_hook;
        }
        if (hook) {
            (*hook)(context, message);
        } else {
            log_error(LOG_TARGET, "{} panicked: {}", context, message);
        }
    } catch (...) {
        // reporting never fails the caller
    }
}

}  // namespace ql::runtime
