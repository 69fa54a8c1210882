#pragma once
// What a test needs to know of a saved audio file: its samples as decoded by the real ffmpeg
// (mono, 48 kHz, 32-bit float), the duration its container states, and where a steady tone in
// it breaks off (a dropout, a repeat, a jump).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ql::test {

inline constexpr int CONTINUITY_RATE = 48000;
inline constexpr std::size_t AAC_FRAME = 1024;

// nullopt when ffmpeg cannot decode the file.
std::optional<std::vector<float>> decode_mono(const std::filesystem::path& file);
// ffprobe's format duration in seconds; negative when it gives none.
double container_seconds(const std::filesystem::path& file);

// 10 ms windows (starting sample of each) where `decoded` differs from `expected` by more than
// `tolerance` (RMS); compares the common length.
std::vector<std::size_t> windows_unlike(const std::vector<float>& decoded, const std::vector<float>& expected,
                                        float tolerance = 0.02f);

// A steady sine of `frequency` Hz: the stretch of 10 ms windows that holds it, and
// the 10 ms windows inside that stretch where it breaks (level off by a quarter of the
// stretch's median, or a sample the sine's recurrence does not predict).
struct ToneStretch {
    std::size_t begin = 0, end = 0;  // samples; each edge lies within its window
    std::vector<std::size_t> breaks;
};
ToneStretch find_tone(const std::vector<float>& samples, double frequency);

// The tone the tests feed: 0.25 × sin(2π f n / 48000).
std::vector<float> sine(std::size_t count, double frequency = 440.0, std::size_t from = 0);

}  // namespace ql::test
