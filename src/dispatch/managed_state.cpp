/*
 * Stores and finds shared values by type under a reader-writer lock, so lookups can run side by
 * side while a registration has the map to itself.
 */
#include "dispatch/managed_state.h"

#include <mutex>

namespace ql::dispatch {

bool ManagedState::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    std::unique_lock lock(mutex_);
    return slots_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> ManagedState::get_erased(std::type_index type) const {
    std::shared_lock lock(mutex_);
    auto it = slots_.find(type);
    return it == slots_.end() ? nullptr : it->second;
}

}  // namespace ql::dispatch
