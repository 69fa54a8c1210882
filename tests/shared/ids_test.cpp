/*
 * Checks that ids carry their prefix and end in a number from one counter for the whole process,
 * and that a begun session keeps its id. The first two tests depend on what ran earlier in the
 * process.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "shared/ids.h"

namespace ql::shared {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    // The length check comes first, since the subtraction would wrap around for a shorter string.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs first in a fresh process (ctest runs each test in its own process).
TEST(Ids, FirstIdOfAProcessEndsInOne) {
    const std::string first = new_request_id();
    EXPECT_EQ(first.rfind("rq-", 0), 0u);
    EXPECT_TRUE(ends_with(first, "-1")) << first;
    EXPECT_TRUE(ends_with(new_request_id(), "-2"));
}

TEST(Ids, SessionsAndOneOffIds) {
    const std::string a = current_session_id();
    const std::string b = current_session_id();
    EXPECT_EQ(a.rfind("proc-", 0), 0u);
    // Before a session has begun, each call makes a fresh id.
    EXPECT_NE(a, b);

    const std::string rec = begin_session_id("rec");
    EXPECT_EQ(rec.rfind("rec-", 0), 0u);
    EXPECT_EQ(current_session_id(), rec);
    EXPECT_EQ(current_session_id(), rec);
    const std::string req = new_request_id();
    const auto n_rec = std::stoull(rec.substr(rec.rfind('-') + 1));
    // The request takes the number right after the session's, so the two share a counter and
    // reading the current session uses up no number.
    EXPECT_TRUE(ends_with(req, "-" + std::to_string(n_rec + 1))) << req;
    const std::string re = begin_session_id("re");
    EXPECT_EQ(current_session_id(), re);
}

TEST(Ids, ConcurrentIdsAreDistinct) {
    std::vector<std::vector<std::uint64_t>> got(4);
    std::vector<std::thread> threads;
    // Each thread fills its own vector, so only the counter is shared. 4 times 1000 numbers must
    // stay 4000 in the set.
    for (auto& g : got) {
        threads.emplace_back([&g] {
            for (int i = 0; i < 1000; ++i) g.push_back(next_id_number());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (auto& g : got) all.insert(g.begin(), g.end());
    EXPECT_EQ(all.size(), 4000u);
}

}  // namespace
}  // namespace ql::shared
