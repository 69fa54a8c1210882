/*
 * Converts between UTC instants in nanoseconds and their text. format_date_time_utc writes the
 * stored form; parse_date_time_utc first tries parse_stored_form, a fixed-position reader for that
 * form, then integer text, then a Cursor that walks the looser shapes. is_formatted_date_time_utc
 * relies on the same fixed-position reader and then excludes spellings the formatter would not
 * produce.
 */
#include "database/date_time_utc.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace ql::database {

using namespace std::chrono;

DateTimeUtc now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_date_time_utc(DateTimeUtc t) {
    // floor, not truncation, keeps the time of day non-negative before 1970: one second before the
    // epoch is day -1 at 23:59:59.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<nanoseconds> tod{t - day};
    auto out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                           tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    auto ns = tod.subseconds().count();
    if (ns != 0) {
        // Takes the shortest width that loses nothing: 120'000'000 ns gives ".120", 120'500'000
        // gives ".120500" and 1'500 gives ".000001500".
        if (ns % 1'000'000 == 0) out += fmt::format(".{:03}", ns / 1'000'000);
        else if (ns % 1'000 == 0) out += fmt::format(".{:06}", ns / 1'000);
        else out += fmt::format(".{:09}", ns);
    }
    out += "+00:00";
    return out;
}

namespace {

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool at_end() const { return i >= s.size(); }
    bool eat(char c) {
        if (i < s.size() && s[i] == c) { ++i; return true; }
        return false;
    }
    // Exactly n digits.
    std::optional<int> digits(int n) {
        // i moves only after all n digits have been read, so a failed call leaves the cursor where
        // it was.
        if (i + n > s.size()) return std::nullopt;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        i += n;
        return v;
    }
};

bool all_digits(std::string_view s, bool allow_sign) {
    if (s.empty()) return false;
    std::size_t k = 0;
    if (allow_sign && (s[0] == '-' || s[0] == '+')) k = 1;
    if (k == s.size()) return false;
    for (; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    return true;
}

// The stored form only: "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00". None when the
// text has another shape, so the general reader decides.
std::optional<DateTimeUtc> parse_stored_form(std::string_view t) {
    std::size_t n = t.size();
    // 19 characters of date and time plus 6 of offset make 25; a point and 3, 6 or 9 digits make
    // 29, 32 or 35. Passing this test also keeps the fixed indices below in range.
    if (n != 25 && n != 29 && n != 32 && n != 35) return std::nullopt;
    if (t.substr(n - 6) != "+00:00" || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    if (n != 25 && t[19] != '.') return std::nullopt;
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        int v = 0;
        for (std::size_t k = at; k < at + len; ++k) {
            // A character below '0' wraps to a large unsigned value, so one comparison refuses
            // both sides.
            unsigned d = static_cast<unsigned>(t[k] - '0');
            if (d > 9) return false;
            v = v * 10 + static_cast<int>(d);
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, sec, frac = 0;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, sec))
        return std::nullopt;
    std::int64_t frac_ns = 0;
    if (n != 25) {
        std::size_t digits = n - 26;
        if (!num(20, digits, frac)) return std::nullopt;
        // Scales the digits to nanoseconds: ".120" is 120 * 1'000'000. The product stays below
        // 10^9 and so fits an int.
        frac_ns = frac * (digits == 3 ? 1'000'000 : digits == 6 ? 1'000 : 1);
    }
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    return DateTimeUtc{sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{frac_ns}};
}

}  // namespace

bool is_formatted_date_time_utc(std::string_view text) {
    if (!parse_stored_form(text)) return false;
    // A leap second reads as the next minute, and a fraction is written with the fewest of
    // 3, 6 or 9 digits that hold it, never as zeros.
    if (text.substr(17, 2) == "60") return false;
    const std::size_t n = text.size();
    // Looks at the last three fraction digits: ".120000" ends in zeros and would be written
    // ".120", and ".000" would be left out.
    return n == 25 || text.substr(n - 9, 3) != "000";
}

DateTimeUtc from_unix_seconds(std::int64_t seconds) { return DateTimeUtc{std::chrono::seconds{seconds}}; }

DateTimeUtc from_julian_day(double day) {
    // Julian day 2440587.5 is 1970-01-01T00:00:00Z.
    double seconds = (day - 2440587.5) * 86400.0;
    // A double near this day number moves in steps of about 40 microseconds, so finer digits of
    // the result carry no information.
    return DateTimeUtc{nanoseconds{static_cast<std::int64_t>(std::llround(seconds * 1e9))}};
}

std::optional<DateTimeUtc> parse_date_time_utc(std::string_view text) {
    if (auto stored = parse_stored_form(text)) return stored;
    // Tested before the calendar shapes, so "20260717" is read as seconds and not as a date.
    if (all_digits(text, true)) {
        std::int64_t v = 0;
        bool neg = text[0] == '-';
        for (char c : text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0)) {
            // Stops before v * 10 + 9 could exceed the 64-bit range.
            if (v > (INT64_MAX - 9) / 10) return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return from_unix_seconds(neg ? -v : v);
    }
    Cursor c{text};
    auto y = c.digits(4);
    if (!y || !c.eat('-')) return std::nullopt;
    auto mo = c.digits(2);
    if (!mo || !c.eat('-')) return std::nullopt;
    auto d = c.digits(2);
    if (!d) return std::nullopt;
    if (!c.eat('T') && !c.eat('t') && !c.eat(' ')) return std::nullopt;
    auto h = c.digits(2);
    if (!h || !c.eat(':')) return std::nullopt;
    auto mi = c.digits(2);
    if (!mi) return std::nullopt;
    int sec = 0;
    std::int64_t frac_ns = 0;
    if (c.eat(':')) {
        auto s = c.digits(2);
        if (!s) return std::nullopt;
        sec = *s;
        if (c.eat('.')) {
            int n = 0;
            std::int64_t scale = 100'000'000;
            while (!c.at_end() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
                // Digits past the ninth are consumed but dropped; ".5" adds 5 * 100'000'000.
                if (n < 9) frac_ns += (c.s[c.i] - '0') * scale, scale /= 10;
                ++n;
                ++c.i;
            }
            if (n == 0) return std::nullopt;
        }
    }
    int offset_minutes = 0;
    // No zone at all leaves the offset at 0, so the text is taken as UTC.
    if (c.eat('Z') || c.eat('z')) {
    } else if (!c.at_end() && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
        int sign = c.s[c.i] == '-' ? -1 : 1;
        ++c.i;
        auto oh = c.digits(2);
        if (!oh) return std::nullopt;
        // The colon is optional: "+0200" and "+02:00" read alike.
        c.eat(':');
        auto om = c.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset_minutes = sign * (*oh * 60 + *om);
    }
    if (!c.at_end()) return std::nullopt;
    year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Second 60 is let through and carries over: 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || *h > 23 || *mi > 59 || sec > 60) return std::nullopt;
    auto t = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{sec} + nanoseconds{frac_ns};
    // The offset is subtracted: 10:00+02:00 is 08:00 UTC.
    return DateTimeUtc{t - minutes{offset_minutes}};
}

}  // namespace ql::database
