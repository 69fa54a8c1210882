/*
 * Judges whether recorded audio is intact. External ffmpeg and ffprobe processes turn a file into
 * samples and a duration, and the samples are then examined in whole windows of 480. One check
 * compares them with a reference signal, which the sine generator can supply; the other needs no
 * reference and looks for breaks in a tone of known frequency. Both report the starting sample of
 * each offending window and ignore a final partial window.
 */
#include "support/audio_continuity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/pulse_fixture.h"

namespace ql::test {
namespace {

constexpr std::size_t CONTINUITY_WINDOW = 480;

float window_rms(const float* x, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return float(std::sqrt(sum / double(n)));
}

}  // namespace

std::optional<std::vector<float>> decode_mono(const std::filesystem::path& file) {
    std::string raw;
    if (run_program({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "f32le", "-ac", "1", "-ar",
                     std::to_string(CONTINUITY_RATE), "-"},
                    &raw) != 0)
        return std::nullopt;
    // The integer division drops a trailing partial sample; the bytes are copied because a
    // string's buffer need not be aligned for float.
    std::vector<float> out(raw.size() / sizeof(float));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
    return out;
}

double container_seconds(const std::filesystem::path& file) {
    std::string out;
    if (run_program({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()},
                    &out) != 0 || out.empty())
        return -1;
    return std::strtod(out.c_str(), nullptr);
}

std::vector<std::size_t> windows_unlike(const std::vector<float>& decoded, const std::vector<float>& expected,
                                        float tolerance) {
    std::vector<std::size_t> out;
    const std::size_t n = std::min(decoded.size(), expected.size());
    // With 1000 common samples the windows start at 0 and 480, and the last 40 samples are not
    // compared.
    for (std::size_t at = 0; at + CONTINUITY_WINDOW <= n; at += CONTINUITY_WINDOW) {
        double sum = 0;
        for (std::size_t i = at; i < at + CONTINUITY_WINDOW; ++i) sum += double(decoded[i] - expected[i]) * (decoded[i] - expected[i]);
        if (std::sqrt(sum / CONTINUITY_WINDOW) > tolerance) out.push_back(at);
    }
    return out;
}

ToneStretch find_tone(const std::vector<float>& x, double frequency) {
    ToneStretch t;
    const std::size_t windows = x.size() / CONTINUITY_WINDOW;
    if (windows == 0) return t;
    std::vector<float> level(windows);
    for (std::size_t w = 0; w < windows; ++w) level[w] = window_rms(&x[w * CONTINUITY_WINDOW], CONTINUITY_WINDOW);
    const float loudest = *std::max_element(level.begin(), level.end());
    // These start values stay in the order first > last when no window exceeds half the loudest,
    // as in pure silence, and the empty stretch is returned.
    std::size_t first = windows, last = 0;
    for (std::size_t w = 0; w < windows; ++w)
        if (level[w] > loudest / 2) first = std::min(first, w), last = w;
    if (first > last) return t;
    t.begin = first * CONTINUITY_WINDOW;
    t.end = (last + 1) * CONTINUITY_WINDOW;
    // The edge windows hold the tone's onset and end, not a break.
    ++first;
    if (last > first) --last;
    std::vector<float> inside(level.begin() + long(first), level.begin() + long(last) + 1);
    std::nth_element(inside.begin(), inside.begin() + long(inside.size() / 2), inside.end());
    const float median = inside[inside.size() / 2];
    // x[n] = 2cos(w) x[n-1] - x[n-2] holds for a sine; a break leaves a residual near its level.
    const double c = 2 * std::cos(2 * M_PI * frequency / CONTINUITY_RATE);
    // For a 0.25 sine the median level is about 0.177, so a window breaks when its level is off by
    // more than about 0.044 or a residual exceeds about 0.088.
    for (std::size_t w = first; w <= last; ++w) {
        bool broken = std::fabs(level[w] - median) > median / 4;
        // The recurrence reaches two samples back into the previous window, so a jump exactly on a
        // window boundary is caught too.
        for (std::size_t i = std::max<std::size_t>(w * CONTINUITY_WINDOW, 2); !broken && i < (w + 1) * CONTINUITY_WINDOW; ++i)
            broken = std::fabs(x[i] - c * x[i - 1] + x[i - 2]) > median / 2;
        if (broken) t.breaks.push_back(w * CONTINUITY_WINDOW);
    }
    return t;
}

// Passing the samples already produced as `from` continues the phase: sine(480, 440, 480) equals
// the second half of sine(960, 440).
std::vector<float> sine(std::size_t count, double frequency, std::size_t from) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = float(0.25 * std::sin(2 * M_PI * frequency * double(from + i) / CONTINUITY_RATE));
    return out;
}

}  // namespace ql::test
