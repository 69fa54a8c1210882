/*
 * Starts one pthread with the requested stack size and joins it, so the caller waits for the body.
 * Name and body travel in a heap-allocated Start, which the new thread takes over and frees.
 * Before the body runs, thread_main sets up the signal stack and the thread name.
 */
#include "platform_base/threads/stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform_base/threads/thread_name.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::platform_base::threads {
namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    ensure_signal_stack();
    set_current_thread_name(start->name);
    start->body();
    return nullptr;
}

}  // namespace

Result<void> run_with_stack(std::size_t stack_bytes, std::string name, std::function<void()> body) {
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) {
        return Error{ErrorKind::Internal, fmt::format("thread attributes: {}", std::strerror(err))};
    }
    std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attr_guard(&attr, pthread_attr_destroy);
    if (int err = pthread_attr_setstacksize(&attr, stack_bytes); err != 0) {
        return Error{ErrorKind::Internal,
                     fmt::format("thread stack of {} bytes: {}", stack_bytes, std::strerror(err))};
    }
    // A raw pointer, because ownership passes to the thread: thread_main wraps it in a unique_ptr,
    // and this side deletes it only when pthread_create fails.
    auto* start = new Start{std::move(name), std::move(body)};
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, thread_main, start); err != 0) {
        delete start;
        return Error{ErrorKind::Internal, fmt::format("start thread: {}", std::strerror(err))};
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace ql::platform_base::threads
