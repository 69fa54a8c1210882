#include "transcription/remote_asr_wire.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shared/text_utils.h"

namespace ql::transcription {
namespace {

constexpr std::uint32_t SAMPLE_RATE = 16000;

constexpr std::size_t HEADER_BYTES = 44;

void put_u32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
void put_u16(unsigned char* at, std::uint16_t v) {
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>(v >> 8);
}

std::array<unsigned char, HEADER_BYTES> wav_header(std::size_t sample_count) {
    const auto data_bytes = static_cast<std::uint32_t>(sample_count * 2);
    std::array<unsigned char, HEADER_BYTES> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 36 + data_bytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);  // PCM
    put_u16(h.data() + 22, 1);  // mono
    put_u32(h.data() + 24, SAMPLE_RATE);
    put_u32(h.data() + 28, SAMPLE_RATE * 2);
    put_u16(h.data() + 32, 2);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data_bytes);
    return h;
}

// Clamped to [-1, 1], scaled in double (exact for every float there) and cut toward zero;
// NaN is silence.
std::int16_t to_pcm16(float s) {
    if (s != s) return 0;
    const float c = s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(static_cast<double>(c) * 32767.0));
}

#if defined(__SSE2__)
// Four samples as to_pcm16 converts them, as 32-bit lanes.
__m128i four_pcm(const float* in) {
    const __m128d scale = _mm_set1_pd(32767.0);
    __m128 x = _mm_loadu_ps(in);
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));  // NaN -> 0
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    const __m128d low = _mm_mul_pd(_mm_cvtps_pd(x), scale);
    const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}
#endif

// Little-endian PCM16 of every sample. Eight at a time where the CPU allows: converting a
// piece sample by sample was the largest cost a request added to the exchange itself.
void write_pcm16(std::span<const float> samples, unsigned char* out) {
    const float* in = samples.data();
    const std::size_t n = samples.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // x86 is little-endian, so the packed lanes are already the file's byte order; no lane
    // saturates, as every value lies within +-32767.
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_packs_epi32(four_pcm(in + i), four_pcm(in + i + 4)));
#endif
    for (; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(to_pcm16(in[i]));
        out[2 * i] = static_cast<unsigned char>(v & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}

// A JSON integer that fits a signed 64-bit value; anything else (fractions too) gives 0.
std::int64_t millis(const nlohmann::ordered_json& element, const char* key) {
    auto it = element.find(key);
    if (it == element.end()) return 0;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
    }
    return 0;
}

}  // namespace

std::string encode_wav_pcm16(std::span<const float> samples) {
    std::string out(wav_pcm16_size(samples.size()), '\0');
    write_wav_pcm16_range(samples, 0, out);
    return out;
}

std::size_t wav_pcm16_size(std::size_t sample_count) { return HEADER_BYTES + 2 * sample_count; }

void write_wav_pcm16_range(std::span<const float> samples, std::size_t offset, std::span<char> out) {
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    const std::size_t file = wav_pcm16_size(samples.size());
    std::size_t left = offset < file ? std::min(out.size(), file - offset) : 0;
    if (offset < HEADER_BYTES) {
        const auto header = wav_header(samples.size());
        const std::size_t n = std::min(left, HEADER_BYTES - offset);
        std::memcpy(p, header.data() + offset, n);
        p += n;
        offset += n;
        left -= n;
    }
    if (left == 0) return;
    std::size_t sample = (offset - HEADER_BYTES) / 2;
    if ((offset - HEADER_BYTES) % 2 == 1) {  // the high byte of a sample cut by the range
        *p++ = static_cast<unsigned char>(static_cast<std::uint16_t>(to_pcm16(samples[sample++])) >> 8);
        --left;
    }
    const std::size_t whole = left / 2;
    write_pcm16(samples.subspan(sample, whole), p);
    if (left % 2 == 1)  // the low byte of the sample cut at the end
        p[2 * whole] = static_cast<unsigned char>(static_cast<std::uint16_t>(to_pcm16(samples[sample + whole])) & 0xFF);
}

TranscriptionResult parse_remote_asr_answer(const nlohmann::ordered_json& answer) {
    TranscriptionResult result;
    if (!answer.is_object()) return result;
    if (auto it = answer.find("text"); it != answer.end() && it->is_string()) result.text = it->get<std::string>();
    if (auto it = answer.find("utterances"); it != answer.end() && it->is_array()) {
        for (const auto& e : *it) {
            if (!e.is_object()) continue;
            auto text = e.find("text");
            if (text == e.end() || !text->is_string()) continue;
            const auto& t = text->get_ref<const std::string&>();
            if (shared::trim_unicode_whitespace(t).empty()) continue;
            RemoteAsrUtterance u;
            u.text = t;
            u.start_ms = millis(e, "start_ms");
            u.end_ms = millis(e, "end_ms");
            if (auto sp = e.find("speaker"); sp != e.end() && sp->is_string()) u.speaker = sp->get<std::string>();
            result.segments.push_back(std::move(u));
        }
    }
    if (auto it = answer.find("warnings"); it != answer.end() && it->is_array())
        for (const auto& w : *it)
            if (w.is_string()) result.warnings.push_back(w.get<std::string>());
    return result;
}

}  // namespace ql::transcription
