/*
 * Recognises whole WAV files and refuses chunk-wise calls. transcribe_wav_file reads the file on a
 * background task, has decode_pcm16_wav check the header and produce mono floats, then feeds these
 * to a new stream on the shared recogniser. The decoder relies on wav_layout to find the format
 * fields and audio bytes, and validates what it reports before using it.
 */
#include "transcription/x_asr_provider.h"

#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "runtime/tasks.h"
#include "shared/recognition_texts.h"
#include "transcription/sherpa_onnx_engine.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::x_asr_provider";
constexpr std::size_t FIXED_DATA_OFFSET = 44;

// Reads little-endian whatever the host's byte order. The casts to unsigned char stop bytes from
// 0x80 up being sign-extended: 0x80 followed by 0x3E gives 0x3E80, or 16000. The caller must make
// sure both bytes exist.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

struct WavLayout {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
    // A view into the caller's bytes, valid only as long as they are.
    std::string_view data;
};

// Walks the RIFF chunks for "fmt " and "data". Files whose chunks do not lead there are read
// with the canonical 44-byte layout.
WavLayout wav_layout(std::string_view b) {
    std::optional<std::size_t> fmt_at;
    std::optional<std::string_view> data;
    // Starts after the 12-byte RIFF header. The condition guarantees a full 8-byte chunk header,
    // so body never passes the end and the subtractions below cannot wrap.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const auto id = b.substr(at, 4);
        const std::size_t size = u32_at(b, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= b.size()) fmt_at = body;
        if (id == "data") {
            data = b.substr(body, std::min(size, b.size() - body));  // streamed files declare too much
            break;
        }
        // A chunk other than "data" that claims more than is left ends the walk, and the fixed
        // layout is used. Testing before the advance also keeps at from overflowing.
        if (size > b.size() - body) break;
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    WavLayout w;
    if (fmt_at && data) {
        w.channels = u16_at(b, *fmt_at + 2);
        w.sample_rate = u32_at(b, *fmt_at + 4);
        w.bits = u16_at(b, *fmt_at + 14);
        w.data = *data;
    } else {
        w.channels = u16_at(b, 22);
        w.sample_rate = u32_at(b, 24);
        w.bits = u16_at(b, 34);
        w.data = b.substr(FIXED_DATA_OFFSET);
    }
    return w;
}

}  // namespace

void reset_x_asr_sequence_counter() {
    X_ASR_SEQUENCE_COUNTER.store(0);
    log_info(LOG_TARGET, "🔍 R-ARO sequence counter reset to 0");
}

std::string_view XAsrProvider::name() const { return shared::XASR_PROVIDER_NAME; }

TranscribeOutcome XAsrProvider::transcribe(std::vector<float>, std::optional<std::string>) {
    return engine_failed("R-ARO uses streaming mode, not chunk-based transcribe()");
}

Result<WavSamples> decode_pcm16_wav(std::string_view bytes) {
    // At least 44 bytes are required, which keeps the fixed-offset reads in wav_layout within
    // bounds.
    if (bytes.size() <= 43) return Error{ErrorKind::InvalidInput, "File too small to be a valid WAV"};
    if (bytes.substr(0, 4) != "RIFF") return Error{ErrorKind::InvalidInput, "Not a valid WAV file"};
    const WavLayout w = wav_layout(bytes);
    if (w.bits != 16) return Error{ErrorKind::InvalidInput, fmt::format("Only 16-bit WAV supported, got {} bits", w.bits)};
    if (w.channels == 0 || w.sample_rate == 0)
        return Error{ErrorKind::InvalidInput, "Invalid WAV header: 0 channels or sample rate 0"};
    // The rate sizes the silence fed around the audio: a forged header must not ask for gigabytes.
    if (w.sample_rate < MIN_WAV_SAMPLE_RATE || w.sample_rate > MAX_WAV_SAMPLE_RATE)
        return Error{ErrorKind::InvalidInput,
                     fmt::format("Unsupported WAV sample rate {} Hz (must be {}–{} Hz)", w.sample_rate,
                                 MIN_WAV_SAMPLE_RATE, MAX_WAV_SAMPLE_RATE)};
    // Counts 16-bit samples over all channels; an odd last byte is ignored.
    const std::size_t count = w.data.size() / 2;
    if (count == 0) return Error{ErrorKind::InvalidInput, "Empty audio file"};

    WavSamples out;
    out.sample_rate = w.sample_rate;
    const auto sample = [&](std::size_t i) { return static_cast<std::int16_t>(u16_at(w.data, 2 * i)); };
    if (w.channels == 1) {
        out.samples.reserve(count);
        for (std::size_t i = 0; i < count; ++i) out.samples.push_back(static_cast<float>(sample(i)) / 32768.0f);
    } else {
        // Samples that do not fill a last frame are dropped. With fewer samples than channels no
        // frame remains, which the empty check below catches.
        const std::size_t frames = count / w.channels;
        // Averages and scales in one division: a stereo frame of 16384 and 0 becomes 16384 / 65536
        // = 0.25.
        const float scale = static_cast<float>(w.channels) * 32768.0f;
        out.samples.reserve(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < w.channels; ++c) sum += static_cast<float>(sample(f * w.channels + c));
            out.samples.push_back(sum / scale);
        }
    }
    if (out.samples.empty()) return Error{ErrorKind::InvalidInput, "Empty audio file"};
    return out;
}

Result<std::string> XAsrProvider::transcribe_wav_file(const std::filesystem::path& path) const {
    // The read is the operation's only wait; decoding then runs on the calling thread.
    Result<std::string> bytes = Error{ErrorKind::Internal, "background task failed"};
    // If the task throws, bytes keeps its initial error and the failure is returned like a failed
    // read.
    try {
        bytes = runtime::block_on(runtime::spawn_blocking_with_result([path] { return platform_base::fs::read_file(path); }));
    } catch (...) {
    }
    if (!bytes) return Error{bytes.error().kind, fmt::format("Failed to read file: {}", bytes.error().message)};
    auto wav = decode_pcm16_wav(*bytes);
    if (!wav) return std::move(wav).error();

    auto stream = engine_->recognizer->create_stream();
    if (!stream) return std::move(stream).error();
    const auto rate = static_cast<std::int32_t>(wav->sample_rate);
    const std::vector<float> silence(static_cast<std::size_t>(wav->sample_rate * 0.5), 0.0f);
    const std::span<const float> all(wav->samples);

    (*stream)->accept_waveform(rate, silence);
    // The last feed is shorter: 100000 samples at 44100 Hz go in as 44100, 44100 and 11800. The
    // step cannot be zero, because the decoder refuses rates below its minimum.
    for (std::size_t at = 0; at < all.size(); at += wav->sample_rate)
        (*stream)->accept_waveform(rate, all.subspan(at, std::min<std::size_t>(wav->sample_rate, all.size() - at)));
    (*stream)->accept_waveform(rate, silence);
    (*stream)->input_finished();
    return result_text((*stream)->result_json()).value_or("");
}

}  // namespace ql::transcription
