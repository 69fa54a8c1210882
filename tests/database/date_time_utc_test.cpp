/*
 * Checks the one text form in which database times are written, the wider set of forms that can be
 * read, and the test for text already in the written form. The three belong together: text
 * recognised as formatted must come out unchanged when it is parsed and written again.
 */
#include <gtest/gtest.h>

#include "database/date_time_utc.h"

namespace ql::database {
namespace {

using namespace std::chrono;

// The fraction grows in steps of three digits and is left out when zero. Text order agrees with
// time order in the last check because '+' comes before '.' in ASCII.
TEST(DateTimeUtc, WritesTheShortestExactFraction) {
    auto base = sys_days{2026y / July / 17} + 8h + 30min + 5s;
    struct Case {
        nanoseconds sub;
        const char* text;
    };
    const Case cases[] = {
        {0ns, "2026-07-17T08:30:05+00:00"},
        {120ms, "2026-07-17T08:30:05.120+00:00"},
        {123456us, "2026-07-17T08:30:05.123456+00:00"},
        {123456789ns, "2026-07-17T08:30:05.123456789+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DateTimeUtc t = base + c.sub;
        EXPECT_EQ(format_date_time_utc(t), c.text);
        EXPECT_EQ(parse_date_time_utc(c.text), t);
    }
    // A whole second sorts before the same second with a fraction.
    EXPECT_LT(format_date_time_utc(base), format_date_time_utc(base + 120ms));
}

TEST(DateTimeUtc, ReadsEveryAcceptedForm) {
    DateTimeUtc at = sys_days{2026y / July / 17} + 8h + 30min + 5s;
    struct Case {
        const char* text;
        std::optional<DateTimeUtc> expected;
    };
    // Offsets work with or without a colon: 03:30:05-0500 is 08:30:05 UTC. Missing seconds count
    // as zero, which is why that row expects five seconds less. A bare number is read as Unix
    // seconds: 1784277005 is 20651 days plus 30605 s, or 08:30:05.
    const Case cases[] = {
        {"2026-07-17 08:30:05", at},
        {"2026-07-17T08:30:05Z", at},
        {"2026-07-17T10:30:05+02:00", at},
        {"2026-07-17 03:30:05-0500", at},
        {"2026-07-17 08:30", at - 5s},
        {"2026-07-17 08:30:05.5", at + 500ms},
        {"1784277005", at},
        {"yesterday", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-07-17T08:30:05+00:00 trailing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_date_time_utc(c.text), c.expected);
    }
    // Julian days begin at noon, so midnight at the Unix epoch carries the half day.
    EXPECT_EQ(from_julian_day(2440587.5), DateTimeUtc{});
}

TEST(DateTimeUtc, TellsTextAlreadyInTheWrittenForm) {
    struct Case {
        const char* text;
        bool formatted;
    };
    // Each instant has one accepted spelling. A fraction of .120000 is refused because .120 says
    // the same, and "Z" or another offset is refused even though it can be parsed.
    const Case cases[] = {
        {"2026-07-17T08:30:05+00:00", true},
        {"2026-07-17T08:30:05.120+00:00", true},
        {"2026-07-17T08:30:05.000123+00:00", true},
        {"2026-07-17T08:30:05.000000001+00:00", true},
        {"1970-01-01T00:00:00+00:00", true},
        {"2026-07-17T08:30:05.000+00:00", false},     // zero fraction
        {"2026-07-17T08:30:05.120000+00:00", false},  // longer than needed
        {"2026-07-17T08:30:05.123456000+00:00", false},
        {"2026-07-17T08:30:60+00:00", false},  // leap second
        {"2026-07-17T08:30:05Z", false},
        {"2026-07-17 08:30:05+00:00", false},
        {"2026-07-17T10:30:05+02:00", false},
        {"2026-02-30T08:30:05+00:00", false},
        {"1784277005", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_formatted_date_time_utc(c.text), c.formatted);
        // The property the list relies on: passing the text on equals a parse and a format.
        auto parsed = parse_date_time_utc(c.text);
        // Text that cannot be parsed makes the left side false before it is dereferenced.
        // "2026-07-17T08:30:05Z" does parse, but is written back with +00:00 and so differs.
        EXPECT_EQ(parsed && format_date_time_utc(*parsed) == c.text, c.formatted);
    }
}

}  // namespace
}  // namespace ql::database
