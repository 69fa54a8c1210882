/*
 * Finds how much of an audio file is actual recording by decoding it to count its samples and then
 * trimming the end to the length metadata.json states. The metadata is believed only when it is
 * slightly shorter than the audio; otherwise the decoded count stands.
 */
#include "audio_files/recorded_length.h"

#include <cmath>
#include <vector>

#include "audio_files/audio_decoder.h"
#include "common/json.h"
#include "common/log.h"
#include "platform_base/fs/atomic_file.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::merge";

}  // namespace

// A missing file, broken JSON, or an absent or non-numeric field all give nullopt. The sign is not
// checked, so callers test for a value above 0.
std::optional<double> metadata_duration_seconds(const std::filesystem::path& folder) {
    const auto text = platform_base::fs::read_file(folder / "metadata.json");
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text, "metadata.json");
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("duration_seconds");
    if (it == parsed->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<RecordedLength> recorded_length(const std::filesystem::path& folder, const std::filesystem::path& audio,
                                              const persistence::FfmpegLocator& ffmpeg) {
    auto decoder = AudioBlockDecoder::open(audio.string(), {.ffmpeg = ffmpeg, .count_only = true});
    if (!decoder) return std::nullopt;
    std::vector<float> block;
    // Only the running count matters; the blocks are dropped.
    while (decoder->next(block)) {
    }
    if (decoder->frames() == 0 || decoder->sample_rate() == 0) return std::nullopt;
    RecordedLength length{decoder->frames(), decoder->sample_rate()};
    const auto stated = metadata_duration_seconds(folder);
    if (!stated || !(*stated > 0)) return length;
    // At 48000 Hz a stated 10.0 s is 480000 samples. If 481024 were decoded, the extra 1024 are
    // cut as long as they do not exceed MAX_END_PADDING_SAMPLES.
    const double samples = std::round(*stated * length.sample_rate);
    // Has to precede the unsigned subtraction below, which would wrap around if the metadata
    // stated more than was decoded.
    if (samples > static_cast<double>(length.samples)) return length;
    const auto kept = static_cast<std::uint64_t>(samples);
    if (length.samples - kept > MAX_END_PADDING_SAMPLES) {
        log_warn(LOG_TARGET, "{} decodes to {} samples, its metadata states {}: all are kept", audio.string(),
                 length.samples, kept);
        return length;
    }
    length.samples = kept;
    return length;
}

}  // namespace ql::audio_files
