/*
 * Converts between system-clock times and text or Unix counts. The writing functions first split a
 * time into whole seconds and leftover nanoseconds, because the C calendar calls know only
 * seconds; the fraction is then added separately. Parsing goes the other way: it reads fixed
 * positions, then the optional fraction and the required offset, and joins them into one UTC
 * instant.
 */
#include "common/time_format.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace ql::time {
namespace {

using namespace std::chrono;

// Splits into whole seconds (rounded down, also before 1970) and the nanoseconds after them.
std::pair<std::time_t, std::int64_t> split(SystemTime t) {
    // Rounding down keeps the remainder from going negative: half a second before 1970 gives -1
    // second and 500'000'000 ns, where truncation would give 0 and -500'000'000.
    const auto secs = floor<seconds>(t);
    const auto ns = duration_cast<nanoseconds>(t - secs).count();
    return {static_cast<std::time_t>(secs.time_since_epoch().count()), ns};
}

// Picks the shortest of three widths that loses nothing: 120'000'000 ns gives ".120" and
// 123'456'000 gives ".123456". Zero padding keeps small values right, so 5'000'000 gives ".005".
std::string fraction(std::int64_t ns) {
    if (ns == 0) return {};
    if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
    if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
    return fmt::format(".{:09}", ns);
}

std::string format_tm(const std::tm& tm, std::int64_t ns, std::string_view pattern) {
    // Replace the fraction tokens first; strftime knows nothing of them.
    std::string expanded;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // An escaped percent sign is copied as a pair and skipped, so "%%.3f" ends up as the
        // literal text "%.3f" and not as a fraction.
        if (pattern.substr(i, 2) == "%%") {
            expanded += "%%";
            ++i;
        } else if (pattern.substr(i, 4) == "%.3f") {
            expanded += fmt::format(".{:03}", ns / 1'000'000);
            i += 3;
        } else if (pattern.substr(i, 4) == "%.6f") {
            expanded += fmt::format(".{:06}", ns / 1'000);
            i += 3;
        } else if (pattern.substr(i, 4) == "%.9f") {
            expanded += fmt::format(".{:09}", ns);
            i += 3;
        } else {
            expanded.push_back(pattern[i]);
        }
    }
    if (expanded.empty()) return {};
    // strftime returns 0 when the text does not fit, so the buffer starts roomy and doubles. It
    // also returns 0 when the result is truly empty, as "%p" can be in some locales; the size
    // limit ends the loop then.
    std::string out(expanded.size() * 4 + 64, '\0');
    for (;;) {
        std::size_t n = std::strftime(out.data(), out.size(), expanded.c_str(), &tm);
        if (n > 0) {
            out.resize(n);
            return out;
        }
        if (out.size() > 65536) return {};
        out.resize(out.size() * 2);
    }
}

// Accepts exactly len ASCII digits, so signs and spaces are refused, and leaves out untouched on
// failure. Callers pass at most four digits, which always fit an int.
bool read_int(std::string_view s, std::size_t pos, std::size_t len, int& out) {
    if (pos + len > s.size()) return false;
    for (std::size_t i = pos; i < pos + len; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    std::from_chars(s.data() + pos, s.data() + pos + len, out);
    return true;
}

}  // namespace

std::string rfc3339_utc(SystemTime t) {
    auto [secs, ns] = split(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction(ns));
}

Result<SystemTime> parse_rfc3339(std::string_view s) {
    auto bad = [&] {
        return Error{ErrorKind::InvalidInput, fmt::format("invalid RFC 3339 time '{}'", s)};
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // The order matters: the length test comes before the first direct index, and 19 characters
    // cover everything up to the seconds.
    if (!read_int(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !read_int(s, 5, 2, mo) ||
        s[7] != '-' || !read_int(s, 8, 2, d) ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !read_int(s, 11, 2, h) ||
        s[13] != ':' || !read_int(s, 14, 2, mi) || s[16] != ':' || !read_int(s, 17, 2, sec)) {
        return bad();
    }
    std::size_t i = 19;
    std::int64_t ns = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits after the ninth are counted but not added, which also keeps ns from
            // overflowing on a long fraction.
            if (digits < 9) ns = ns * 10 + (s[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0) return bad();
        // Scales a short fraction up to nanoseconds: ".12" leaves ns at 12 with two digits, and
        // seven more factors of ten make 120'000'000.
        for (std::size_t k = digits; k < 9; ++k) ns *= 10;
    }
    int offset_min = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh = 0, om = 0;
        if (!read_int(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
            !read_int(s, i + 4, 2, om) || oh > 23 || om > 59) {
            return bad();
        }
        // "-05:30" becomes -330 minutes. The sign is read from s[i], so i moves past the six
        // characters only afterwards.
        offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return bad();
    }
    // Trailing text after the offset makes the whole input invalid.
    if (i != s.size()) return bad();

    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // 60 is a leap second; it is read as the next second.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return bad();
    // The offset is subtracted because local time is UTC plus offset: 08:30 at +05:30 is 03:00
    // UTC.
    const auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offset_min};
    return SystemTime{duration_cast<SystemTime::duration>(t.time_since_epoch() + nanoseconds{ns})};
}

std::string format_local(SystemTime t, std::string_view pattern) {
    auto [secs, ns] = split(t);
    std::tm tm{};
    // The process's time zone decides these fields, so the same instant can print differently
    // elsewhere.
    localtime_r(&secs, &tm);
    return format_tm(tm, ns, pattern);
}

std::string format_utc(SystemTime t, std::string_view pattern) {
    auto [secs, ns] = split(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return format_tm(tm, ns, pattern);
}

std::uint64_t unix_millis(SystemTime t) {
    const auto ms = floor<milliseconds>(t).time_since_epoch().count();
    // Without the clamp, a negative count would wrap to a huge unsigned number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_seconds(SystemTime t) {
    const auto s = floor<seconds>(t).time_since_epoch().count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace ql::time
