#pragma once
// Cancellable jobs by id: a job registers when it starts and removes itself when it ends;
// a cancel command looks the id up and raises the job's flag.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/cancel_flag.h"

namespace ql::runtime {

class CancelRegistry {
public:
    // Registers a fresh flag under `id` and returns it. Registering an id that is still
    // present replaces the old entry (the old job keeps its flag, which no one can reach).
    CancelFlag register_job(std::string id);
    // Raises the flag of `id`; false when no such job is registered.
    bool cancel(std::string_view id);
    // Forgets `id`; only removes the entry when it still holds `flag` (a newer job with the
    // same id keeps its entry). Without a flag, removes whatever is there.
    void remove(std::string_view id);
    void remove(std::string_view id, const CancelFlag& flag);
    bool contains(std::string_view id) const;
    std::size_t size() const;

private:
    mutable std::mutex m_;
    std::unordered_map<std::string, CancelFlag> jobs_;
};

// Removes the registration when the job's scope ends, however it ends.
class CancelRegistration {
public:
    CancelRegistration(CancelRegistry& registry, std::string id)
        : registry_(&registry), id_(std::move(id)), flag_(registry.register_job(id_)) {}
    ~CancelRegistration() {
        if (registry_) registry_->remove(id_, flag_);
    }
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;

    const CancelFlag& flag() const { return flag_; }
    bool is_cancelled() const { return flag_.is_cancelled(); }

private:
    CancelRegistry* registry_;
    std::string id_;
    CancelFlag flag_;
};

}  // namespace ql::runtime
