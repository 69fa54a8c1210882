/*
 * Claims and releases the process-wide job slots in turn, checking that merge and retranscription
 * block each other and that import blocks itself. Each test releases what it claimed.
 */
#include "shared/job_slots.h"

#include <gtest/gtest.h>

namespace ql::shared {
namespace {

TEST(JobSlots, MergeAndRetranscriptionExcludeEachOther) {
    ASSERT_EQ(claim_merge_slot(), SlotClaim::Claimed);
    EXPECT_EQ(claim_merge_slot(), SlotClaim::AlreadyRunning);
    EXPECT_EQ(claim_retranscription_slot(), SlotClaim::OtherJobRunning);
    // A refused claim must leave its own flag unset, or that slot would stay taken with no job to
    // release it.
    EXPECT_FALSE(RETRANSCRIPTION_IN_PROGRESS.load());
    release_merge_slot();

    ASSERT_EQ(claim_retranscription_slot(), SlotClaim::Claimed);
    EXPECT_EQ(claim_merge_slot(), SlotClaim::OtherJobRunning);
    EXPECT_FALSE(MERGE_IN_PROGRESS.load());
    {
        // The guard calls the release function when the scope ends, which lets the merge claim
        // below succeed.
        SlotRelease release(&release_retranscription_slot);
    }
    EXPECT_EQ(claim_merge_slot(), SlotClaim::Claimed);
    release_merge_slot();
}

TEST(JobSlots, ImportClaimsByCompareAndSwap) {
    ASSERT_TRUE(claim_import_slot());
    EXPECT_FALSE(claim_import_slot());
    release_import_slot();
    EXPECT_TRUE(claim_import_slot());
    release_import_slot();
}

}  // namespace
}  // namespace ql::shared
