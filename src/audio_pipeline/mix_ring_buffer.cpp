#include "audio_pipeline/mix_ring_buffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/log.h"

namespace ql::audio {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::pipeline";
std::atomic<std::uint64_t> push_calls{0};
}  // namespace

MixRingBuffer::MixRingBuffer(std::uint32_t sample_rate)
    : window_(static_cast<std::size_t>(static_cast<float>(sample_rate) * 600.0f / 1000.0f)),
      limit_(8 * window_) {}

void MixRingBuffer::push_samples(DeviceType type, std::span<const float> samples) {
    if (++push_calls % 200 == 0)
        log_debug(LOG_TARGET, "📊 Ring buffer status: mic={} samples, sys={} samples (max={})", mic_.queue.size(),
                  sys_.queue.size(), limit_);
    Source& to = type == DeviceType::System ? sys_ : mic_;
    Source& other = type == DeviceType::System ? mic_ : sys_;
    to.queue.insert(to.queue.end(), samples.begin(), samples.end());
    if (!samples.empty()) to.others_since_push = 0;
    other.others_since_push += samples.size();

    if (mic_.queue.size() > limit_) {
        const std::size_t excess = mic_.queue.size() - limit_;
        log_warn(LOG_TARGET, "⚠️ Microphone buffer overflow: {} > {} samples, dropping oldest {} samples",
                 mic_.queue.size(), limit_, excess);
        mic_.queue.erase(mic_.queue.begin(), mic_.queue.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    if (sys_.queue.size() > limit_) {
        const std::size_t excess = sys_.queue.size() - limit_;
        log_error(LOG_TARGET, "🔴 SYSTEM AUDIO BUFFER OVERFLOW: {} > {} samples, dropping {} samples - THIS CAUSES DISTORTION!",
                  sys_.queue.size(), limit_, excess);
        sys_.queue.erase(sys_.queue.begin(), sys_.queue.begin() + static_cast<std::ptrdiff_t>(excess));
    }
}

bool MixRingBuffer::may_pad(const Source& lagging, const Source& leading) const {
    return lagging.others_since_push > window_ || leading.queue.size() >= 2 * window_;
}

std::vector<float> MixRingBuffer::take(Source& s, std::size_t count, std::size_t length) {
    count = std::min(count, s.queue.size());
    std::vector<float> out(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(count));
    s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(count));
    out.resize(length, 0.0f);
    return out;
}

std::optional<std::pair<std::vector<float>, std::vector<float>>> MixRingBuffer::mix_sources() {
    const bool mic_ready = mic_.queue.size() >= window_;
    const bool sys_ready = sys_.queue.size() >= window_;
    if (!mic_ready && !sys_ready) return std::nullopt;
    if (!mic_ready && !may_pad(mic_, sys_)) return std::nullopt;
    if (!sys_ready && !may_pad(sys_, mic_)) return std::nullopt;
    auto m = take(mic_, window_, window_);
    auto s = take(sys_, window_, window_);
    return std::pair{std::move(m), std::move(s)};
}

std::optional<std::pair<std::vector<float>, std::vector<float>>> MixRingBuffer::take_remaining() {
    const std::size_t length = std::min(window_, std::max(mic_.queue.size(), sys_.queue.size()));
    if (length == 0) return std::nullopt;
    auto m = take(mic_, length, length);
    auto s = take(sys_, length, length);
    return std::pair{std::move(m), std::move(s)};
}

std::vector<float> mix_window(const std::vector<float>& mic, const std::vector<float>& sys) {
    std::vector<float> mixed(std::min(mic.size(), sys.size()));
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        const float v = mic[i] + sys[i];
        mixed[i] = std::fabs(v) > 1.0f ? std::copysign(1.0f, v) : v;
    }
    return mixed;
}

}  // namespace ql::audio
