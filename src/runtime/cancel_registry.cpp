/*
 * Maps job ids to cancellation flags behind one mutex. The map and the job hold copies of the same
 * flag, so raising the map's copy reaches the running job.
 */
#include "runtime/cancel_registry.h"

namespace ql::runtime {

CancelFlag CancelRegistry::register_job(std::string id) {
    CancelFlag flag;
    std::lock_guard lock(m_);
    jobs_.insert_or_assign(std::move(id), flag);
    return flag;
}

bool CancelRegistry::cancel(std::string_view id) {
    std::lock_guard lock(m_);
    auto it = jobs_.find(std::string(id));
    if (it == jobs_.end()) return false;
    // The entry stays until removed, so cancelling the same id again also returns true.
    it->second.cancel();
    return true;
}

void CancelRegistry::remove(std::string_view id) {
    std::lock_guard lock(m_);
    jobs_.erase(std::string(id));
}

void CancelRegistry::remove(std::string_view id, const CancelFlag& flag) {
    std::lock_guard lock(m_);
    auto it = jobs_.find(std::string(id));
    if (it != jobs_.end() && it->second.same_as(flag)) jobs_.erase(it);
}

bool CancelRegistry::contains(std::string_view id) const {
    std::lock_guard lock(m_);
    return jobs_.count(std::string(id)) > 0;
}

std::size_t CancelRegistry::size() const {
    std::lock_guard lock(m_);
    return jobs_.size();
}

}  // namespace ql::runtime
