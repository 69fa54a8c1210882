#pragma once
// Alternate signal stacks. A fatal signal runs its handler on the faulting thread; when the
// fault is a stack overflow, only a stack of its own lets the handler write the crash file.

namespace ql::platform_base::threads {

// Gives the calling thread an alternate signal stack unless it has one already; the stack is
// released when the thread ends. Every thread the program starts calls this first.
void ensure_signal_stack();

}  // namespace ql::platform_base::threads
