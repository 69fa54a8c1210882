/*
 * Local times go through localtime_r and strftime, which consult the time zone data, except in
 * safe_local_now, which adds a stored offset to the raw clock and derives the date by arithmetic.
 * That offset is the one piece of state shared between threads. remember_utc_offset has to run
 * first, and again after a change of zone or daylight saving, because until then the offset is
 * zero and the result is UTC.
 */
#include "platform/process/local_time.h"

#include <ctime>

#include <atomic>
#include <cstdio>

namespace ql::platform {
namespace {

std::atomic<long> g_offset_seconds{0};

std::tm local_tm(std::time_t secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

}  // namespace

// Text that does not fit in the 128 bytes makes strftime return 0, so the caller gets an empty
// string.
std::string format_local_time(std::chrono::system_clock::time_point t, const char* fmt) {
    std::tm tm = local_tm(std::chrono::system_clock::to_time_t(t));
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

std::string format_local_time_ms(std::chrono::system_clock::time_point t) {
    const auto total_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    auto ms = total_ms % 1000;
    // Before 1970 the remainder is negative. With total_ms = -1, ms goes from -1 to 999 and secs
    // becomes (-1 - 999) / 1000 = -1, the second that contains the moment.
    if (ms < 0) ms += 1000;
    const std::time_t secs = static_cast<std::time_t>((total_ms - ms) / 1000);
    // Every log line asks, many within one second: the local time of a second is worked out
    // (under the C library's time zone lock) and formatted once per thread.
    thread_local std::time_t cached_secs = 0;
    // A separate flag is needed because 0 is a valid second and cannot stand for an empty cache.
    thread_local bool cached = false;
    thread_local char text[32];
    thread_local std::size_t length = 0;
    if (!cached || cached_secs != secs) {
        std::tm tm = local_tm(secs);
        length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        cached_secs = secs;
        cached = true;
    }
    std::string out;
    out.reserve(length + 4);
    out.append(text, length);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + ms / 100));
    out.push_back(static_cast<char>('0' + ms / 10 % 10));
    out.push_back(static_cast<char>('0' + ms % 10));
    return out;
}

std::string utc_offset_text(std::chrono::system_clock::time_point t) {
    std::tm tm = local_tm(std::chrono::system_clock::to_time_t(t));
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that division and remainder work on a positive number: -12600
    // gives 3 and 30, printed as "-03:30".
    if (off < 0) off = -off;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(off / 3600 % 100),
                  static_cast<int>((off % 3600) / 60));
    return buf;
}

void remember_utc_offset() {
    std::tm tm = local_tm(std::time(nullptr));
    g_offset_seconds.store(tm.tm_gmtoff);
}

CivilTime safe_local_now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = static_cast<long long>(ts.tv_sec) + g_offset_seconds.load();
    // Rounds down for negative times too: t = -1 gives day -1 and secs = 86399, which is 23:59:59.
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long secs = t - days * 86400;
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    // An era is 400 years of 146097 days, and years start in March so that the leap day comes
    // last. Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, and so d = 1, m =
    // 1.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so 1969 becomes 1970 for day 0.
    if (m <= 2) ++y;
    return CivilTime{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d),
                     static_cast<int>(secs / 3600), static_cast<int>((secs % 3600) / 60),
                     static_cast<int>(secs % 60), static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace ql::platform
