#pragma once
// Long-lived loops run on named std::jthreads. The body gets the thread's stop token when
// it accepts one; an exception escaping the body is reported through report_panic and ends
// the thread (the jthread still joins normally).
//
//   worker_ = spawn_named_thread("saver", [this](std::stop_token st) { run(st); });

#include <concepts>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "platform_base/threads/thread_name.h"
#include "platform_base/threads/signal_stack.h"
#include "runtime/abandon_scope.h"
#include "runtime/panic.h"

namespace ql::runtime {

template <class F>
std::jthread spawn_named_thread(std::string name, F&& body) {
    return std::jthread([name = std::move(name), body = std::forward<F>(body), flag = current_abandon_flag()](
                            std::stop_token stop) mutable {
        platform_base::threads::ensure_signal_stack();
        platform_base::threads::set_current_thread_name(name);
        set_current_abandon_flag(std::move(flag));
        run_guarded(name, [&] {
            if constexpr (std::invocable<F&, std::stop_token>) {
                body(stop);
            } else {
                body();
            }
        });
    });
}

}  // namespace ql::runtime
