/*
 * Each job travels as a heap-allocated std::function inside a one-shot GLib source on the default
 * context: run_job calls it and free_job deletes it when the source goes.
 */
#include "platform/shell/main_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include <glib.h>

namespace ql::platform::shell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_job(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> job) {
    // Default priority, not the lower idle one, keeps jobs level with ordinary events.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)), free_job);
}

void run_pending_main_jobs() {
    if (!on_main_thread()) return;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> job) {
    // Without the clamp, a delay of -5 would wrap in guint to about 4.29 billion ms, nearly 50
    // days.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)), run_job,
                       new std::function<void()>(std::move(job)), free_job);
}

}  // namespace ql::platform::shell
