/*
 * Cuts audio at quiet places, once over plain sample ranges and once over a timed segment. Both
 * walk forward from the last cut, take a target one maximum length ahead, score windows around it
 * by loudness and aim for the centre of the quietest. The range version pulls a late cut back to
 * its target, while the segment version may run past it and also copies samples and interpolates
 * times. No state is kept between calls.
 */
#include "vad/silence_chunking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/log.h"

namespace ql::vad {
namespace {

constexpr const char* COMMON_TARGET = "app_lib::audio::common";

// Truncates to whole samples: 0.5 s at 16000 Hz gives 8000. NaN, zero and negative products give 0
// and huge ones the maximum, because casting a double outside the integer's range is undefined.
std::size_t to_samples(double seconds, std::uint32_t rate) {
    const double v = seconds * static_cast<double>(rate);
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

}  // namespace

Result<std::vector<std::pair<std::size_t, std::size_t>>> split_into_chunks_at_silence(
    std::span<const float> x, std::uint32_t rate, double max_chunk_s, double radius_s, double window_s,
    double min_chunk_s) {
    const std::size_t L = to_samples(max_chunk_s, rate);
    if (L == 0) return Error{ErrorKind::InvalidInput, "chunk length must be at least one sample"};
    const std::size_t R = to_samples(radius_s, rate);
    const std::size_t W = to_samples(window_s, rate);
    const std::size_t M = to_samples(min_chunk_s, rate);
    const std::size_t n = x.size();
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    if (n <= L) {
        chunks.emplace_back(0, n);
        return chunks;
    }
    // P[i] is the sum of squares of the first i samples, so a window of W samples at k has energy
    // P[k + W] - P[k], one subtraction whatever W is.
    std::vector<double> P(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        P[i + 1] = P[i] + v * v;
    }
    // Every chunk advances by at least one sample, whatever the window and minimum.
    const std::size_t min_step = std::max<std::size_t>(1, std::min(L, M));
    std::size_t s = 0;
    while (s < n) {
        if (n - s <= L) {
            chunks.emplace_back(s, n);
            break;
        }
        const std::size_t T = s + L;
        const std::size_t first = std::max(s, T >= R ? T - R : 0);
        const std::size_t upper = std::min(n, T + R);
        std::size_t cut = T;
        // If no full window fits between the bounds, the cut stays at T. The strict comparison
        // keeps the earliest of equally quiet windows.
        if (upper >= W && upper - W >= first) {
            std::size_t best = first;
            double best_energy = P[first + W] - P[first];
            for (std::size_t k = first + 1; k <= upper - W; ++k) {
                const double e = P[k + W] - P[k];
                if (e < best_energy) {
                    best_energy = e;
                    best = k;
                }
            }
            cut = best + W / 2;
        }
        // The centre can lie past T, or too close to s when the radius is large. With s = 0, L =
        // 480000 and a best window of 1600 samples at 490000, the centre 490800 comes back to
        // 480000.
        cut = std::clamp(cut, s + min_step, T);
        chunks.emplace_back(s, cut);
        s = cut;
    }
    // The merged piece may exceed L, by less than M samples.
    if (chunks.size() >= 2 && chunks.back().second - chunks.back().first < M) {
        const std::size_t end = chunks.back().second;
        chunks.pop_back();
        chunks.back().second = end;
    }
    return chunks;
}

Result<std::vector<VadSegment>> find_silence_split_point(const VadSegment& segment, std::size_t max_samples) {
    constexpr std::size_t SEARCH = 48000, KEEP_OUT = 16000, WINDOW = 1600, HOP = 160;
    constexpr float QUIET_RMS = 0.02f;
    if (max_samples == 0) return Error{ErrorKind::InvalidInput, "piece length must be at least one sample"};
    const auto& x = segment.samples;
    const std::size_t n = x.size();
    std::vector<VadSegment> pieces;
    if (n <= max_samples) {
        pieces.push_back(segment);
        return pieces;
    }
    const double m = (segment.end_ms - segment.start_ms) / static_cast<double>(n);
    const std::size_t E0 = n >= WINDOW ? n - WINDOW : 0;
    auto piece = [&](std::size_t from, std::size_t to, double end_ms) {
        return VadSegment{std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(from),
                                             x.begin() + static_cast<std::ptrdiff_t>(to)),
                          segment.start_ms + m * static_cast<double>(from), end_ms, segment.confidence};
    };
    std::size_t h = 0;
    while (h < n) {
        if (n - h <= max_samples) {
            pieces.push_back(piece(h, n, segment.end_ms));
            break;
        }
        const std::size_t T = h + max_samples;
        // With h = 0, max_samples = 400000 and a long input, windows lie between 352000 and
        // 448000, so the latest cut is 446400 + 800 = 447200. A piece can therefore be longer than
        // max_samples.
        const std::size_t first = std::max(h + KEEP_OUT, T >= SEARCH ? T - SEARCH : 0);
        const std::size_t last_end = std::min(E0, T + SEARCH);
        std::size_t cut = T;
        float best_rms = std::numeric_limits<float>::max();
        for (std::size_t k = first; k + WINDOW <= last_end; k += HOP) {
            float sum = 0.0f;
            for (std::size_t i = k; i < k + WINDOW; ++i) sum += x[i] * x[i];
            const float rms = std::sqrt(sum / static_cast<float>(WINDOW));
            if (rms < best_rms) {
                best_rms = rms;
                cut = k + WINDOW / 2;
            }
        }
        std::size_t end;
        if (best_rms <= QUIET_RMS) {
            log_debug(COMMON_TARGET, "Splitting at silence boundary: sample {} (RMS={:.4f})", cut, best_rms);
            end = cut;
        } else {
            log_debug(COMMON_TARGET, "No silence found near target (best RMS={:.4f}), splitting with overlap at sample {}",
                      best_rms, cut);
            // Also reached when no window fitted: best_rms is then still the float maximum and cut
            // is T. In both branches the end lies past h, which the loop needs to finish.
            end = std::min(n, cut + KEEP_OUT);
        }
        pieces.push_back(piece(h, end, segment.start_ms + m * static_cast<double>(end)));
        h = end;
    }
    return pieces;
}

}  // namespace ql::vad
