#pragma once
// A counting semaphore that serves its waiters in the order they began to wait. A permit
// is held by a move-only guard and returned when the guard ends.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace ql::runtime {

class FairSemaphore {
public:
    explicit FairSemaphore(std::size_t permits) : permits_(permits) {}
    FairSemaphore(const FairSemaphore&) = delete;
    FairSemaphore& operator=(const FairSemaphore&) = delete;

    class Permit {
    public:
        Permit() = default;
        explicit Permit(FairSemaphore* owner) : owner_(owner) {}
        Permit(Permit&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
        Permit& operator=(Permit&& o) noexcept {
            if (this != &o) {
                release();
                owner_ = o.owner_;
                o.owner_ = nullptr;
            }
            return *this;
        }
        ~Permit() { release(); }
        void release() {
            if (owner_) owner_->release();
            owner_ = nullptr;
        }

    private:
        FairSemaphore* owner_ = nullptr;
    };

    // Blocks until this caller is first in line and a permit is free.
    Permit acquire();
    // Waiters not yet served (for tests and logs).
    std::size_t waiting() const;

private:
    void release();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::size_t permits_;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::uint64_t> line_;
};

}  // namespace ql::runtime
