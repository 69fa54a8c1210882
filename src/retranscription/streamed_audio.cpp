/*
 * Reads a recording twice: the scan runs through all blocks to learn peak and frame count and
 * keeps the decoder, and mono() reopens that decoder for a stream that pulls blocks on demand.
 * Both passes down-mix with the same function, so the peak is measured on the same values that are
 * later scaled. A scan must have succeeded before mono() is called, as it supplies the source.
 */
#include "retranscription/streamed_audio.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"

namespace ql::retranscription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::decoder";

// Appends the mono samples of interleaved `block`: each frame's mean of its first
// min(channels, 2) samples, as the whole-file down-mix computes it.
void append_mono_frames(const std::vector<float>& block, std::uint16_t channels, std::vector<float>& into) {
    if (channels < 2) {
        into.insert(into.end(), block.begin(), block.end());
        return;
    }
    const std::size_t m = 2;
    // Steps by whole frames and ignores an incomplete last one. With six channels, 12 values give
    // two samples, from positions 0 and 1 and positions 6 and 7.
    for (std::size_t start = 0; start + channels <= block.size(); start += channels) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < m; ++k) sum += block[start + k];
        into.push_back(sum / static_cast<float>(m));
    }
}

}  // namespace

// A peak of 2.0 gives a scale of 0.5; a peak of 0.8 gives 1, so quiet audio is not amplified.
MonoStream::MonoStream(audio_files::AudioBlockDecoder decoder, std::uint16_t channels, float peak,
                       std::uint64_t frames)
    : decoder_(std::move(decoder)), channels_(channels), scale_(peak > 1.0f ? 1.0f / peak : 1.0f), frames_(frames) {}

bool MonoStream::pull_block() {
    if (!decoder_.next(block_)) return false;
    // Marks where the new samples begin; those already pending have been scaled and must not be
    // scaled twice.
    const std::size_t from = pending_.size();
    append_mono_frames(block_, channels_, pending_);
    const bool scaled = scale_ != 1.0f;
    for (auto it = pending_.begin() + static_cast<std::ptrdiff_t>(from); it != pending_.end(); ++it) {
        float s = *it;
        if (scaled) s *= scale_;
        *it = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    }
    return true;
}

std::span<const float> MonoStream::read(std::size_t count) {
    // What the previous read handed out is dropped; at most one block is ever kept beyond it.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
    // Blocks rarely match the request: if 512 are wanted and a block brings 1024, the other 512
    // wait for the next read.
    while (pending_.size() < count && pull_block()) {
    }
    consumed_ = std::min(count, pending_.size());
    return {pending_.data(), consumed_};
}

MonoStream::operator std::span<const float>() {
    // No buffer can reach this count, so the loop runs until the decoder ends.
    return read(static_cast<std::size_t>(-1));
}

Result<StreamedAudio> StreamedAudio::scan(const std::string& path) {
    auto opened = audio_files::AudioBlockDecoder::open(path);
    if (!opened) return std::move(opened).error();
    StreamedAudio out;
    std::vector<float> block;
    std::vector<float> mono;
    while (opened->next(block)) {
        mono.clear();
        append_mono_frames(block, opened->channels(), mono);
        // Non-finite values are skipped, as an infinite peak would turn the scale into 0 and
        // silence the recording.
        for (float s : mono)
            if (std::isfinite(s)) out.peak = std::max(out.peak, std::fabs(s));
    }
    if (opened->frames() == 0) return Error{ErrorKind::InvalidInput, "No audio samples decoded from file"};
    out.sample_rate = opened->sample_rate();
    out.channels = opened->channels();
    out.frames = opened->frames();
    out.duration_seconds = static_cast<double>(out.frames) / out.sample_rate;
    log_info(LOG_TARGET, "Decoded {} samples ({:.2f}s) at {}Hz, {} channels", out.frames * out.channels,
             out.duration_seconds, out.sample_rate, out.channels);
    // Moved last, because the rate, channels and frames above are read from it.
    out.source = std::make_shared<const audio_files::AudioBlockDecoder>(std::move(*opened));
    return out;
}

Result<MonoStream> StreamedAudio::mono() const {
    auto again = source->reopen();
    if (!again) return std::move(again).error();
    return MonoStream(std::move(*again), channels, peak, frames);
}

}  // namespace ql::retranscription
