#pragma once
// One connection to the pulse server: a threaded mainloop and its context. Each capture or
// playback stream gets a connection of its own, so every stream has its own callback thread.
//
// Locking: every libpulse call on this connection must hold lock(). Callbacks run on the
// mainloop thread with the lock already held; they must not lock again, and must never
// destroy the connection. wait_for() releases the lock while waiting.

#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace ql::platform::audio {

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
    // connection broke. Takes ownership of op; nullptr gives false.
    bool run(pa_operation* op);
    // Waits (lock held) until pred() holds or the connection breaks; returns pred().
    template <class Pred>
    bool wait_for(Pred pred) {
        while (!pred()) {
            if (!is_ready()) return pred();
            wait();
        }
        return true;
    }

private:
    PulseMainloop() = default;
    void wait();

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};

}  // namespace ql::platform::audio
