/*
 * Estimates how much of a job is done and how long the rest will take. Starting guesses come from
 * the audio length and a duration model; measured stage times, the detected speech length and
 * finished chunks then replace or refine them. The free functions compute from a plain set of
 * estimates, and the tracker calls them under its mutex so that several threads can read and
 * update one job.
 */
#include "retranscription/progress_tracker.h"

#include <algorithm>
#include <numeric>

#include "retranscription/quick_transcribe.h"
#include "shared/remote_service.h"

namespace ql::retranscription {
namespace {

// Averaging only the latest chunks lets the estimate follow a change in speed instead of being
// held back by old measurements.
constexpr std::size_t RTF_WINDOW = 5;

bool is_remote(const std::optional<std::string>& model, const std::optional<std::string>& provider) {
    return (provider && *provider == "remote") || (model && model->starts_with(REMOTE_MODEL_PREFIX));
}

}  // namespace

DurationModel duration_model(const std::optional<std::string>& model, const std::optional<std::string>& provider,
                             std::string_view remote) {
    // The names are matched as substrings from top to bottom and the first hit wins, so the order
    // matters for an id containing two of them.
    if (is_remote(model, provider)) {
        if (remote.find("filetrans") != std::string_view::npos) return {15.0, 0.06};
        if (remote.find("doubao") != std::string_view::npos) return {3.0, 0.09};
        if (remote.find("deepgram") != std::string_view::npos) return {1.5, 0.025};
        if (remote.find("mimo") != std::string_view::npos) return {5.0, 0.05};
        return {5.0, 0.3};
    }
    if (model && model->starts_with("r-aro-")) return {0.3, 0.03};
    return {0.5, 0.35};
}

DurationModel duration_model(const std::optional<std::string>& model, const std::optional<std::string>& provider) {
    // The remote configuration is read only for remote jobs; local rows do not look at that name,
    // so an empty one is enough.
    if (!is_remote(model, provider)) return duration_model(model, provider, "");
    return duration_model(model, provider, shared::remote_asr_offline_model());
}

// For 600 s of audio this gives 4.1 s of decoding, 3.15 s of detection and 480 s of speech,
// assuming four fifths of the recording is spoken.
ProgressEstimates ProgressEstimates::initial(double d, double rtf, double fixed_overhead) {
    ProgressEstimates e;
    e.decode = 0.5 + 0.006 * d;
    e.vad = 0.15 + 0.005 * d;
    e.rtf = rtf;
    e.fixed_overhead = fixed_overhead;
    e.total_speech = 0.8 * d;
    return e;
}

std::uint32_t percent_for_stage(const ProgressEstimates& e, std::string_view stage, double fraction) {
    // Each stage's share of the bar is its share of the expected time. For 600 s of audio at
    // factor 0.35 with 0.5 s overhead the total is 176.05 s, of which transcription takes about
    // 95.7 %. With 240 of 480 s of speech processed, the result is 51.
    const double total = e.decode + e.vad + (e.rtf * e.total_speech + e.fixed_overhead) + e.save;
    double d = 0.05, v = 0.05, s = 0.05, t = 0.85;
    if (total > 0) {
        d = e.decode / total;
        v = e.vad / total;
        s = e.save / total;
        // Taking transcription as the remainder makes the four shares add up to one.
        t = 1.0 - d - v - s;
    }
    const double f = std::clamp(fraction, 0.0, 1.0);
    double m = 0.0;
    if (stage == "decoding") {
        m = f * d;
    } else if (stage == "vad") {
        m = d + f * v;
    } else if (stage == "transcribing") {
        const double done = e.total_speech > 0 ? std::clamp(e.processed_speech / e.total_speech, 0.0, 1.0) : 0.0;
        // The fraction covers only the speech still open: half done plus a fraction of 0.5 gives
        // 0.75.
        const double p = std::clamp(done + (1.0 - done) * f, 0.0, 1.0);
        m = d + v + t * p;
    } else if (stage == "saving") {
        m = d + v + t + f * s;
    } else if (stage == "complete") {
        m = 1.0;
    }
    const double pct = m * 100.0;
    // NaN must be caught before the cast, whose result would be undefined. Other values are
    // truncated, so 99.9 shows as 99.
    if (!(pct > 0)) return 0;  // NaN included
    return static_cast<std::uint32_t>(std::min(pct, 100.0));
}

double remaining_for_stage(const ProgressEstimates& e, std::string_view stage, double fraction) {
    const double r = 1.0 - std::clamp(fraction, 0.0, 1.0);
    if (stage == "decoding") return r * e.decode + e.vad + e.total_speech * e.rtf + e.save;
    if (stage == "vad") return r * e.vad + e.total_speech * e.rtf + e.save;
    if (stage == "transcribing") {
        // Measured factors replace the model's guess once a chunk is recorded. With factors 0.2
        // and 0.4 and 60 of 480 s processed, 420 s at 0.3 plus 0.3 s for saving leaves 126.3 s.
        double q = e.rtf;
        if (!e.rtf_history.empty()) {
            const std::size_t n = std::min(RTF_WINDOW, e.rtf_history.size());
            q = std::accumulate(e.rtf_history.end() - static_cast<std::ptrdiff_t>(n), e.rtf_history.end(), 0.0) /
                static_cast<double>(n);
        }
        const double overhead = e.processed_speech <= 0 ? e.fixed_overhead : 0.0;
        // Recorded chunks can add up to more than the speech total, and the floor keeps that from
        // producing a negative time.
        return std::max(e.total_speech - e.processed_speech, 0.0) * q + overhead + e.save;
    }
    if (stage == "saving") return r * e.save;
    return 0.0;
}

// The clock is kept by reference and must outlive the tracker.
ProgressTracker::ProgressTracker(runtime::TimePoint start, double duration_s, double rtf, double fixed_overhead,
                                 const runtime::Clock& clock)
    : clock_(clock), start_(start), e_(ProgressEstimates::initial(duration_s, rtf, fixed_overhead)) {}

// No lock is needed, as the start time and the clock reference do not change after construction.
double ProgressTracker::elapsed_secs() const {
    return std::chrono::duration<double>(clock_.now() - start_).count();
}

std::uint32_t ProgressTracker::percent_for_stage(std::string_view stage, double fraction) const {
    std::lock_guard lock(m_);
    // The qualified name reaches the free function; unqualified, the member would hide it.
    return retranscription::percent_for_stage(e_, stage, fraction);
}

double ProgressTracker::remaining_for_stage(std::string_view stage, double fraction) const {
    std::lock_guard lock(m_);
    return retranscription::remaining_for_stage(e_, stage, fraction);
}

void ProgressTracker::record_chunk(double audio_seconds, double processing_seconds) {
    std::lock_guard lock(m_);
    // The floor of 0.1 s prevents division by zero for an empty chunk and caps the factor of very
    // short ones. The expected factor `rtf` stays as it was, so the stage shares and the expected
    // chunk time do not move with the measurements.
    e_.rtf_history.push_back(processing_seconds / std::max(audio_seconds, 0.1));
    e_.processed_speech += audio_seconds;
}

void ProgressTracker::set_decode_seconds(double s) {
    std::lock_guard lock(m_);
    e_.decode = std::max(s, 0.1);
}

void ProgressTracker::set_vad_seconds(double s) {
    std::lock_guard lock(m_);
    e_.vad = std::max(s, 0.1);
}

void ProgressTracker::set_total_speech_seconds(double s) {
    std::lock_guard lock(m_);
    e_.total_speech = s;
}

double ProgressTracker::expected_chunk_seconds(double audio_seconds) const {
    std::lock_guard lock(m_);
    // A 20 s chunk at factor 0.35 with 0.5 s overhead is expected to take 7.5 s. The minimum of
    // one second also keeps the heartbeat's divisor above zero.
    return std::max(1.0, e_.fixed_overhead + audio_seconds * e_.rtf);
}

ProgressEstimates ProgressTracker::snapshot() const {
    std::lock_guard lock(m_);
    return e_;
}

}  // namespace ql::retranscription
