/*
 * Reports a fatal signal through one registered function and then lets the signal end the process;
 * it also offers an immediate exit and a way to run work on a thread with a chosen stack size.
 * Installation stores the function before hooking the signals, so on_fatal_signal finds it from
 * the first delivery. g_in_handler is set once and not cleared, since the process is about to end.
 */
#include "platform/process/fatal_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::platform {
namespace {

std::atomic<FatalSignalHandler> g_handler{nullptr};
std::atomic<bool> g_in_handler{false};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

void on_fatal_signal(int sig) {
    // A second fault inside the handler goes straight to the default action.
    if (!g_in_handler.exchange(true)) {
        if (auto h = g_handler.load()) h(sig, signal_name(sig));
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its own handler runs, so this one stays pending and takes the
    // default action on return.
    raise(sig);
}

}  // namespace

void install_fatal_signal_handler(FatalSignalHandler handler) {
    g_handler.store(handler);
    // Stack overflows need their own stack to report on.
    static char alt_stack[64 * 1024];
    // An alternate stack belongs to the calling thread alone; the array is static because it must
    // outlive this call.
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

void exit_now(int code) {
    if (auto* logger = log::logger()) logger->flush();
    _exit(code);
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    // The thread owns this copy once it starts; after a failed pthread_create it is deleted here.
    auto* job = new std::function<void()>(fn);
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
            platform_base::threads::ensure_signal_stack();
            (*f)();
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete job;
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace ql::platform
