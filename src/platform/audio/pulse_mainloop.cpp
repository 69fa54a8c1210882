/*
 * Runs a libpulse context on its own thread and turns its asynchronous replies into blocking calls
 * with a time limit. A caller takes Lock, starts a request and waits; callbacks on the mainloop
 * thread call signal(), and the waiter then checks the state again. Each wait creates a Deadline,
 * whose timer wakes the waiter in the same way when no reply comes. Deadline also resets and sets
 * timed_out_, so that flag describes the latest wait only.
 */
#include "platform/audio/pulse_mainloop.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>

#include <fmt/format.h>

namespace ql::platform::audio {

namespace {
void on_context_state(pa_context*, void* userdata) {
    static_cast<PulseMainloop*>(userdata)->signal();
}

// Read when a Deadline is created, so a change affects later waits and not one already running.
std::atomic<std::chrono::milliseconds::rep> g_reply_limit_ms{PULSE_REPLY_LIMIT.count()};
}  // namespace

std::chrono::milliseconds pulse_reply_limit() { return std::chrono::milliseconds(g_reply_limit_ms.load()); }
void set_pulse_reply_limit(std::chrono::milliseconds limit) { g_reply_limit_ms.store(limit.count()); }

std::string PulseMainloop::no_answer_text() {
    return fmt::format("no answer from the audio server within {} ms", pulse_reply_limit().count());
}

PulseMainloop::Deadline::Deadline(PulseMainloop& m) : m_(m) {
    m_.timed_out_ = false;
    // The timer takes an absolute time in microseconds: the default 5000 ms becomes 5,000,000
    // added to the current clock. The timer keeps the address of this object, so a Deadline must
    // not move.
    const auto usec = static_cast<pa_usec_t>(pulse_reply_limit().count()) * PA_USEC_PER_MSEC;
    event_ = pa_context_rttime_new(m_.context_, pa_rtclock_now() + usec, &Deadline::on_time, this);
    // Without a timer the wait cannot be bounded: count it as passed at once.
    if (!event_) passed_ = m_.timed_out_ = true;
}

PulseMainloop::Deadline::~Deadline() {
    // Freeing the timer under the lock ensures that on_time cannot run on a destroyed Deadline.
    if (event_) pa_threaded_mainloop_get_api(m_.mainloop_)->time_free(event_);
}

void PulseMainloop::Deadline::on_time(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* d = static_cast<Deadline*>(userdata);
    // passed_ ends with this wait, while timed_out_ outlives it so that the caller can tell a
    // timeout from a broken connection.
    d->passed_ = d->m_.timed_out_ = true;
    d->m_.signal();
}

Result<std::unique_ptr<PulseMainloop>> PulseMainloop::connect(const std::string& client_name) {
    std::unique_ptr<PulseMainloop> m(new PulseMainloop());
    m->mainloop_ = pa_threaded_mainloop_new();
    if (!m->mainloop_) return Error{ErrorKind::Io, "audio server: cannot create the main loop"};
    pa_threaded_mainloop_set_name(m->mainloop_, "ql-pulse");

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quorumlane");
    m->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m->mainloop_),
                                               client_name.c_str(), props);
    pa_proplist_free(props);
    if (!m->context_) return Error{ErrorKind::Io, "audio server: cannot create a context"};
    // Set before the thread starts and before connecting, so no state change is missed.
    pa_context_set_state_callback(m->context_, on_context_state, m.get());

    if (pa_threaded_mainloop_start(m->mainloop_) < 0)
        return Error{ErrorKind::Io, "audio server: cannot start the main loop"};
    m->started_ = true;

    // Declared after m, so on an error return the lock is released before the destructor of m
    // takes it again and joins the thread. On success m moves into the result, but the object it
    // points to stays put, so the references in lock and deadline remain valid.
    Lock lock(*m);
    if (pa_context_connect(m->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error{ErrorKind::Io,
                     fmt::format("connect to the audio server: {}", m->last_error())};
    Deadline deadline(*m);
    for (;;) {
        // Connecting passes through several good states, each of which may wake the waiter, so the
        // loop goes on until the context is ready, has failed or is out of time.
        auto state = pa_context_get_state(m->context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return Error{ErrorKind::Io,
                         fmt::format("connect to the audio server: {}", m->last_error())};
        if (deadline.passed())
            return Error{ErrorKind::Timeout, fmt::format("connect to the audio server: {}", no_answer_text())};
        m->wait();
    }
    return m;
}

PulseMainloop::~PulseMainloop() {
    if (context_) {
        // Before the thread has started there is nobody to lock out, so a half-built connection is
        // taken down without locking.
        if (started_) pa_threaded_mainloop_lock(mainloop_);
        // Disconnecting changes the state, which would otherwise call back into an object being
        // destroyed.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        if (started_) pa_threaded_mainloop_unlock(mainloop_);
    }
    if (mainloop_) {
        // Must come after the unlock: stopping joins the thread, which needs the lock to finish.
        if (started_) pa_threaded_mainloop_stop(mainloop_);
        pa_threaded_mainloop_free(mainloop_);
    }
}

PulseMainloop::Lock::Lock(PulseMainloop& m) : m_(m) { pa_threaded_mainloop_lock(m_.mainloop_); }
PulseMainloop::Lock::~Lock() { pa_threaded_mainloop_unlock(m_.mainloop_); }

bool PulseMainloop::is_ready() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseMainloop::last_error() const {
    return pa_strerror(pa_context_errno(context_));
}

void PulseMainloop::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }
// Releases the lock while asleep and holds it again on return. A wakeup may belong to something
// else, so callers loop on their own condition.
void PulseMainloop::wait() { pa_threaded_mainloop_wait(mainloop_); }

bool PulseMainloop::run(pa_operation* op) {
    if (!op) return false;
    Deadline deadline(*this);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!is_ready() || deadline.passed()) {
            // After a cancel the operation's callback is no longer called, so callers may keep its
            // userdata on their stack.
            pa_operation_cancel(op);
            break;
        }
        wait();
    }
    // Done means that the reply was handled, not that the server agreed; cork() checks its success
    // value separately.
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

}  // namespace ql::platform::audio
