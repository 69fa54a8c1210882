#pragma once
// A shared cancellation flag: copies share one atomic boolean. Long jobs check it between
// steps; whoever holds a copy may cancel.

#include <atomic>
#include <memory>

namespace ql::runtime {

class CancelFlag {
public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { flag_->store(true, std::memory_order_release); }
    bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }
    // Clears the flag for every holder (for flags reused across runs of one job).
    void reset() const { flag_->store(false, std::memory_order_release); }

    bool same_as(const CancelFlag& o) const { return flag_ == o.flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace ql::runtime
