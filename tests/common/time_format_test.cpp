/*
 * Checks the writing and strict reading of RFC 3339 times, pattern formatting in UTC and local
 * time, and the counts since the Unix epoch. Expected instants are built from calendar fields by
 * one helper, so they do not depend on the parser under test. The local-time check changes the
 * process time zone and has to undo it.
 */
#include "common/time_format.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ql::time {
namespace {

using namespace std::chrono;

// The fields are taken as UTC. The explicit cast is needed because nanoseconds do not convert
// implicitly to a clock with a coarser tick.
SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds frac = {}) {
    return SystemTime{duration_cast<SystemTime::duration>(
        (sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s})
            .time_since_epoch() +
        frac)};
}

TEST(TimeFormat, Rfc3339UtcDigits) {
    struct Case { SystemTime t; const char* text; };
    // The fraction takes 0, 3, 6 or 9 digits, whichever is the shortest that is exact: 1000 ns is
    // .000001, but 1 ns needs all nine. The 1969 row lies half a second before the epoch, so the
    // second must be rounded down, to 59 with .500, and not toward zero.
    const Case cases[] = {
        {at(2026, 7, 17, 8, 30, 5), "2026-07-17T08:30:05+00:00"},
        {at(2026, 7, 17, 8, 30, 5, 120ms), "2026-07-17T08:30:05.120+00:00"},
        {at(2026, 7, 17, 8, 30, 5, 123456us), "2026-07-17T08:30:05.123456+00:00"},
        {at(2025, 3, 1, 9, 30, 0, 250ms), "2025-03-01T09:30:00.250+00:00"},
        {at(2025, 3, 1, 9, 30, 0, 1ns), "2025-03-01T09:30:00.000000001+00:00"},
        {at(2025, 3, 1, 9, 30, 0, 1000ns), "2025-03-01T09:30:00.000001+00:00"},
        {at(1969, 12, 31, 23, 59, 59, 500ms), "1969-12-31T23:59:59.500+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rfc3339_utc(c.t), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, c.t);
    }
}

TEST(TimeFormat, ParseRfc3339Forms) {
    const SystemTime base = at(2025, 3, 1, 9, 30, 0);
    struct Case { const char* text; bool ok; SystemTime t; };
    // The offset is subtracted to reach UTC: 17:30+08:00 and 04:00-05:30 are both 09:30. A tenth
    // fraction digit is accepted but dropped. Missing seconds or offset, a dot without digits, an
    // offset without its colon, an impossible date and trailing text are refused.
    const Case cases[] = {
        {"2025-03-01T09:30:00Z", true, base},
        {"2025-03-01t09:30:00z", true, base},
        {"2025-03-01 09:30:00+00:00", true, base},
        {"2025-03-01T17:30:00+08:00", true, base},
        {"2025-03-01T04:00:00-05:30", true, base},
        {"2025-03-01T09:30:00.1234567891Z", true, base + 123456789ns},
        {"2025-03-01T09:30:00", false, {}},
        {"2025-03-01T09:30Z", false, {}},
        {"2025-02-30T09:30:00Z", false, {}},
        {"2025-03-01T09:30:00.Z", false, {}},
        {"2025-03-01T09:30:00+0800", false, {}},
        {"2025-03-01T09:30:00Z trailing", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_rfc3339(c.text);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, c.t);
        } else {
            EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
        }
    }
}

TEST(TimeFormat, PatternsAndEpochCounts) {
    const SystemTime t = at(2025, 3, 7, 6, 5, 9, 123456789ns);
    EXPECT_EQ(format_utc(t, "%Y-%m-%d %H:%M:%S%.3f"), "2025-03-07 06:05:09.123");
    // The fraction patterns bring their own dot and cut instead of rounding: .123456789 gives
    // .123456, not .123457.
    EXPECT_EQ(format_utc(t, "%H:%M:%S%.6f|%.9f|100%%"), "06:05:09.123456|.123456789|100%");
    {
        // POSIX zone strings count hours west of UTC as positive, so -8 lies to the east and 06:05
        // becomes 14:05.
        test::ScopedEnv tz("TZ", "CST-8");  // UTC+8 without needing tzdata
        tzset();
        EXPECT_EQ(format_local(t, "Rec_%Y-%m-%d_%H-%M-%S"), "Rec_2025-03-07_14-05-09");
    }
    // The C library keeps the zone it last read, so it has to read TZ again once the scope has
    // ended.
    tzset();
    EXPECT_EQ(unix_millis(t), 1741327509123u);
    EXPECT_EQ(unix_seconds(t), 1741327509u);
    // The counts are unsigned, so a time before the epoch gives 0 instead of wrapping.
    EXPECT_EQ(unix_millis(at(1969, 12, 31, 0, 0, 0)), 0u);
}

}  // namespace
}  // namespace ql::time
