#include "transcription/remote_asr_wire.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "shared/text_utils.h"

namespace ql::transcription {
namespace {

constexpr std::uint32_t SAMPLE_RATE = 16000;

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

std::int16_t to_pcm16(float s) {
    if (std::isnan(s)) return 0;
    const double v = std::clamp(static_cast<double>(std::clamp(s, -1.0f, 1.0f)) * 32767.0, -32768.0, 32767.0);
    return static_cast<std::int16_t>(std::trunc(v));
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
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + samples.size() * 2);
    out += "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, SAMPLE_RATE);
    put_u32(out, SAMPLE_RATE * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    // Written in place: a byte-wise append per sample dominated the cost of a request.
    const std::size_t header = out.size();
    out.resize(header + samples.size() * 2);
    char* p = out.data() + header;
    for (float s : samples) {
        const auto v = static_cast<std::uint16_t>(to_pcm16(s));
        *p++ = static_cast<char>(v & 0xFF);
        *p++ = static_cast<char>(v >> 8);
    }
    return out;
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
