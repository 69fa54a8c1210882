/*
 * Guards long jobs with atomic flags. Merge and retranscription share one mutex because each claim
 * looks at two flags; the import slot depends on one flag, so a compare-and-swap is enough.
 */
#include "shared/job_slots.h"

#include <mutex>

namespace ql::shared {
namespace {

std::mutex exclusive_jobs_mutex;  // merge and retranscription claims

// The other job is checked first. While a merge runs, a retranscription claim gives
// OtherJobRunning and a second merge claim gives AlreadyRunning; neither changes a flag.
SlotClaim claim(std::atomic<bool>& own, const std::atomic<bool>& other) {
    std::lock_guard lock(exclusive_jobs_mutex);
    if (other.load()) return SlotClaim::OtherJobRunning;
    bool expected = false;
    if (!own.compare_exchange_strong(expected, true)) return SlotClaim::AlreadyRunning;
    return SlotClaim::Claimed;
}

}  // namespace

SlotClaim claim_merge_slot() { return claim(MERGE_IN_PROGRESS, RETRANSCRIPTION_IN_PROGRESS); }
SlotClaim claim_retranscription_slot() { return claim(RETRANSCRIPTION_IN_PROGRESS, MERGE_IN_PROGRESS); }

void release_merge_slot() {
    std::lock_guard lock(exclusive_jobs_mutex);
    MERGE_IN_PROGRESS.store(false);
}
void release_retranscription_slot() {
    std::lock_guard lock(exclusive_jobs_mutex);
    RETRANSCRIPTION_IN_PROGRESS.store(false);
}

bool claim_import_slot() {
    bool expected = false;
    return IMPORT_IN_PROGRESS.compare_exchange_strong(expected, true);
}
void release_import_slot() { IMPORT_IN_PROGRESS.store(false); }

}  // namespace ql::shared
