/*
 * Installs a mapped alternate signal stack for the calling thread and records it in a thread-local
 * owner, whose destructor takes it down when the thread ends. A thread that already has one keeps
 * it, so a repeated call changes nothing. A failure is not reported and leaves the thread without
 * such a stack.
 */
#include "platform_base/threads/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>

namespace ql::platform_base::threads {
namespace {

// Room for the crash handler's fixed buffers and the sanitizer's frames around them.
constexpr std::size_t THREAD_SIGNAL_STACK_BYTES = 64 * 1024;

struct OwnedSignalStack {
    void* memory = nullptr;
    std::size_t bytes = 0;

    ~OwnedSignalStack() {
        if (!memory) return;
        // Disabled before the unmapping, or the kernel could still deliver a signal onto memory
        // that is gone.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory, bytes);
    }
};

thread_local OwnedSignalStack t_owned_signal_stack;

}  // namespace

void ensure_signal_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    const std::size_t bytes = std::max<std::size_t>(THREAD_SIGNAL_STACK_BYTES, MINSIGSTKSZ);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = bytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(memory, bytes);
        return;
    }
    t_owned_signal_stack.memory = memory;
    t_owned_signal_stack.bytes = bytes;
}

}  // namespace ql::platform_base::threads
