#pragma once
// Process-wide slots of the long jobs on recordings. One import runs at a time; one merge
// at a time; and a merge and a retranscription never run together, since both rewrite
// recordings the other reads. Every flag is readable by anyone (atomic load); only the
// functions below change them.

#include <atomic>

namespace ql::shared {

inline std::atomic<bool> IMPORT_IN_PROGRESS{false};
inline std::atomic<bool> MERGE_IN_PROGRESS{false};
inline std::atomic<bool> RETRANSCRIPTION_IN_PROGRESS{false};

enum class SlotClaim {
    Claimed,
    AlreadyRunning,    // the same kind of job holds the slot
    OtherJobRunning,   // a merge for a retranscription, or the reverse
};

// The check of the other job's flag and the claim of one's own happen under one lock, so a
// merge and a retranscription started at the same instant cannot both pass.
SlotClaim claim_merge_slot();
SlotClaim claim_retranscription_slot();
void release_merge_slot();
void release_retranscription_slot();

// Compare-and-swap from false to true; false when an import already holds the slot.
bool claim_import_slot();
void release_import_slot();

// Releases a claimed slot when the scope ends, however it ends.
class SlotRelease {
public:
    explicit SlotRelease(void (*release)()) : release_(release) {}
    ~SlotRelease() { reset(); }
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    // Releases now instead of at the end of the scope.
    void reset() {
        if (release_) release_();
        release_ = nullptr;
    }

private:
    void (*release_)();
};

}  // namespace ql::shared
