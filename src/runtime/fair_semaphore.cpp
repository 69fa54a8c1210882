#include "runtime/fair_semaphore.h"

namespace ql::runtime {

FairSemaphore::Permit FairSemaphore::acquire() {
    std::unique_lock lock(m_);
    const std::uint64_t ticket = next_ticket_++;
    line_.push_back(ticket);
    cv_.wait(lock, [&] { return permits_ > 0 && line_.front() == ticket; });
    line_.pop_front();
    --permits_;
    // The next in line may find a permit too (more than one permit).
    if (permits_ > 0 && !line_.empty()) cv_.notify_all();
    return Permit(this);
}

std::size_t FairSemaphore::waiting() const {
    std::lock_guard lock(m_);
    return line_.size();
}

void FairSemaphore::release() {
    {
        std::lock_guard lock(m_);
        ++permits_;
    }
    cv_.notify_all();
}

}  // namespace ql::runtime
