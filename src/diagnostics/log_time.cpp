/*
 * Converts between the local times in log lines and milliseconds since the Unix epoch. Reading
 * checks fixed columns and ranges, then tries mktime and keeps a result only if localtime_r turns
 * it back into the same fields. Writing rounds down to a second, refreshes the time zone and
 * formats. No state is held here, but the results depend on the process-wide time zone.
 */
#include "diagnostics/log_time.h"

#include <chrono>
#include <ctime>
#include <set>

#include <fmt/format.h>

namespace ql::diagnostics {
namespace {

// Digits only, as many as the field's width.
bool read_number(std::string_view text, std::size_t at, std::size_t width, int& out) {
    out = 0;
    // The range must lie within text; nothing checks it here.
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the array. line_stamp_ms tests the month earlier in the same
// condition, so a month of 13 never gets here.
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

}  // namespace

std::optional<std::int64_t> line_stamp_ms(std::string_view line) {
    if (line.size() < 25 || line[0] != '[' || line[24] != ']') return std::nullopt;
    const std::string_view t = line.substr(1, 23);  // "2025-03-01 14:05:09.123"
    if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':' || t[19] != '.')
        return std::nullopt;
    int year, month, day, hour, minute, second, milli;
    if (!read_number(t, 0, 4, year) || !read_number(t, 5, 2, month) || !read_number(t, 8, 2, day) ||
        !read_number(t, 11, 2, hour) || !read_number(t, 14, 2, minute) || !read_number(t, 17, 2, second) ||
        !read_number(t, 20, 3, milli))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;

    // Every reading of the local time that maps back onto itself; exactly one must remain.
    std::set<std::time_t> instants;
    // In the hour repeated when clocks go back, hints 0 and 1 give two instants that both map
    // back, so the set has two entries. In a skipped hour mktime shifts the time and none maps
    // back. At other times the hints that fit give the same instant, which the set merges.
    for (int dst : {-1, 0, 1}) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = dst;
        const std::time_t secs = std::mktime(&tm);
        std::tm back{};
        if (!localtime_r(&secs, &back)) continue;
        // mktime's -1 for failure is also a real instant, so the field comparison decides instead
        // of a test for -1.
        if (back.tm_year == year - 1900 && back.tm_mon == month - 1 && back.tm_mday == day && back.tm_hour == hour &&
            back.tm_min == minute && back.tm_sec == second)
            instants.insert(secs);
    }
    if (instants.size() != 1) return std::nullopt;
    return static_cast<std::int64_t>(*instants.begin()) * 1000 + milli;
}

std::string format_local_ms(std::int64_t ms) {
    // Floor division: the earlier second for instants before the epoch.
    std::int64_t secs = ms / 1000;
    // For -1500, division gives -1 with remainder -500, so the second becomes -2.
    if (ms % 1000 < 0) --secs;
    const std::time_t t = static_cast<std::time_t>(secs);
    ::tzset();  // localtime_r alone may keep a zone from before a change of TZ
    std::tm tm{};
    // The calendar this format promises spans years -262143 to 262142.
    if (!localtime_r(&t, &tm) || tm.tm_year + 1900LL < -262143 || tm.tm_year + 1900LL > 262142)
        return fmt::format("{}", ms);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

std::string local_now_text() {
    const std::time_t t = std::time(nullptr);
    ::tzset();
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace ql::diagnostics
