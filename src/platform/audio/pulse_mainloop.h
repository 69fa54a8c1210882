#pragma once
// One connection to the pulse server: a threaded mainloop and its context. Each capture or
// playback stream gets a connection of its own, so every stream has its own callback thread.
//
// Locking: every libpulse call on this connection must hold lock(). Callbacks run on the
// mainloop thread with the lock already held; they must not lock again, and must never
// destroy the connection. wait_for() releases the lock while waiting.
//
// Every wait for the server is bounded by pulse_reply_limit(): a server that is stopped (or
// stuck) would otherwise hold the caller for as long as it stays so. After a wait ran out,
// timed_out() is true and the connection should be dropped.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
struct pa_time_event;
struct pa_mainloop_api;
struct timeval;

namespace ql::platform::audio {

inline constexpr std::chrono::milliseconds PULSE_REPLY_LIMIT{5000};
// Process-wide; tests shorten it. Any thread.
std::chrono::milliseconds pulse_reply_limit();
void set_pulse_reply_limit(std::chrono::milliseconds limit);

class PulseMainloop {
public:
    // Starts the mainloop thread and connects; never autospawns a server. Blocking.
    static Result<std::unique_ptr<PulseMainloop>> connect(const std::string& client_name);
    ~PulseMainloop();  // disconnects and joins the mainloop thread; not from a callback
    PulseMainloop(const PulseMainloop&) = delete;
    PulseMainloop& operator=(const PulseMainloop&) = delete;

    class Lock {
    public:
        explicit Lock(PulseMainloop& m);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseMainloop& m_;
    };

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }
    bool is_ready() const;  // lock held
    std::string last_error() const;  // the context's error text; lock held

    // Wakes wait_for(); called from callbacks.
    void signal();
    // Waits (lock held) until the operation is done; false when it was cancelled because the
    // connection broke or the server did not answer in time. Takes ownership of op; nullptr
    // gives false.
    bool run(pa_operation* op);
    // Waits (lock held) until pred() holds, the connection breaks or the limit passes;
    // returns pred().
    template <class Pred>
    bool wait_for(Pred pred) {
        Deadline deadline(*this);
        while (!pred()) {
            if (!is_ready() || deadline.passed()) return pred();
            wait();
        }
        return true;
    }
    // The last bounded wait ended because the server did not answer in time.
    bool timed_out() const { return timed_out_; }
    // "no answer from the audio server within <n> ms"
    static std::string no_answer_text();

private:
    // A timer on the mainloop that wakes the waiter once the reply limit has passed. Lock held
    // from construction to destruction.
    class Deadline {
    public:
        explicit Deadline(PulseMainloop& m);
        ~Deadline();
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;
        bool passed() const { return passed_; }

    private:
        static void on_time(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata);
        PulseMainloop& m_;
        pa_time_event* event_ = nullptr;
        bool passed_ = false;
    };

    PulseMainloop() = default;
    void wait();
    bool timed_out_ = false;

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};

}  // namespace ql::platform::audio
