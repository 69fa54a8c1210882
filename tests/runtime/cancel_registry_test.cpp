/*
 * Checks that a job can be cancelled by id while it is registered, through a scoped registration
 * and through direct register and remove calls.
 */
#include "runtime/cancel_registry.h"

#include <gtest/gtest.h>

namespace ql::runtime {
namespace {

TEST(CancelRegistry, CancelByIdAndRemoveOnEnd) {
    CancelRegistry reg;
    EXPECT_FALSE(reg.cancel("job-1"));  // unknown id

    CancelFlag seen_by_job;
    {
        // The registration removes its entry when this block ends; the flag copied out of it lives
        // on.
        CancelRegistration job(reg, "job-1");
        seen_by_job = job.flag();
        EXPECT_FALSE(job.is_cancelled());
        EXPECT_TRUE(reg.cancel("job-1"));
        EXPECT_TRUE(job.is_cancelled());
        EXPECT_TRUE(seen_by_job.is_cancelled());  // copies share the flag
    }
    EXPECT_FALSE(reg.contains("job-1"));
    EXPECT_FALSE(reg.cancel("job-1"));  // job ended
}

TEST(CancelRegistry, ANewerJobWithTheSameIdKeepsItsEntry) {
    CancelRegistry reg;
    auto old_flag = reg.register_job("import");
    auto new_flag = reg.register_job("import");
    // Given a flag, remove leaves an entry that now belongs to another job; without one, as below,
    // it removes whatever the id holds.
    reg.remove("import", old_flag);  // the old job ends late
    EXPECT_TRUE(reg.contains("import"));
    EXPECT_TRUE(reg.cancel("import"));
    EXPECT_TRUE(new_flag.is_cancelled());
    EXPECT_FALSE(old_flag.is_cancelled());
    reg.remove("import");
    EXPECT_EQ(reg.size(), 0u);
}

}  // namespace
}  // namespace ql::runtime
