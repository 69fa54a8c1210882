/*
 * Walks the RIFF chunks of a byte buffer and turns the first data chunk into mono floats.
 * parse_test_wav checks the header, keeps the format fields of the last "fmt " chunk seen so far,
 * and hands the data body to decode, which scales integers by their bit depth, and then to
 * downmix. Because parsing stops at the data chunk, a "fmt " chunk placed after it has no effect.
 */
#include "recording/test_wav.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

#include <cstring>

#include <fmt/format.h>

namespace ql::recording {
namespace {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened before shifting: as a plain int, a top byte of 0x80 or more would shift
    // into the sign bit.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
bool id_is(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
    return std::memcmp(b.data() + at, id, 4) == 0;
}


Result<std::vector<float>> decode(std::span<const std::uint8_t> body, std::uint16_t bits) {
    std::vector<float> out;
    switch (bits) {
        case 16:
            out.reserve(body.size() / 2);
            // The bound drops an incomplete trailing sample: 5 bytes give two samples.
            for (std::size_t i = 0; i + 2 <= body.size(); i += 2)
                out.push_back(float(static_cast<std::int16_t>(u16(body, i))) / 32768.0f);
            break;
        case 24:
            out.reserve(body.size() / 3);
            for (std::size_t i = 0; i + 3 <= body.size(); i += 3) {
                std::int32_t v = body[i] | body[i + 1] << 8 | body[i + 2] << 16;
                // Extends the sign from bit 23: FF FF FF reads as 16777215, and subtracting
                // 16777216 gives -1.
                if (body[i + 2] & 0x80) v -= 1 << 24;
                out.push_back(float(v) / 8388608.0f);
            }
            break;
        case 32:
            out.reserve(body.size() / 4);
            for (std::size_t i = 0; i + 4 <= body.size(); i += 4)
                out.push_back(float(static_cast<std::int32_t>(u32(body, i))) / 2147483648.0f);
            break;
        default:
            return keyed_error(ErrorKind::InvalidInput, message_keys::WAV_BITS, {{"n", std::to_string(bits)}});
    }
    return out;
}

// An incomplete last group is divided by the full channel count too.
std::vector<float> downmix(const std::vector<float>& in, std::uint16_t channels) {
    if (channels <= 1) return in;
    std::vector<float> out;
    // Rounds up to count a partial last group: 5 samples in 2 channels give (5 + 1) / 2 = 3.
    out.reserve((in.size() + channels - 1) / channels);
    for (std::size_t i = 0; i < in.size(); i += channels) {
        float sum = 0.0f;
        for (std::size_t c = i; c < in.size() && c < i + channels; ++c) sum += in[c];
        out.push_back(sum / float(channels));
    }
    return out;
}

}  // namespace

Result<TestWav> parse_test_wav(std::span<const std::uint8_t> bytes) {
    // 44 bytes hold the 12-byte RIFF header, a 24-byte "fmt " chunk and an 8-byte data header;
    // this also keeps the id checks below in bounds.
    if (bytes.size() <= 43) return keyed_error(ErrorKind::InvalidInput, message_keys::WAV_TOO_SHORT, {});
    if (!id_is(bytes, 0, "RIFF") || !id_is(bytes, 8, "WAVE")) return keyed_error(ErrorKind::InvalidInput, message_keys::WAV_INVALID, {});
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint64_t size = u32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (id_is(bytes, at, "fmt ") && size >= 16 && body + 16 <= bytes.size()) {
            channels = u16(bytes, body + 2);
            rate = u32(bytes, body + 4);
            bits = u16(bytes, body + 14);
        } else if (id_is(bytes, at, "data")) {
            // A data chunk claiming more bytes than remain ends the walk and reports WAV_NO_DATA.
            if (body + size > bytes.size()) break;
            auto samples = decode(bytes.subspan(body, static_cast<std::size_t>(size)), bits);
            if (!samples) return std::move(samples).error();
            return TestWav{downmix(*samples, channels), rate};
        }
        // Chunks are padded to even length: a size of 5 advances 6 bytes past the body.
        at = static_cast<std::size_t>(body + size + (size & 1));
    }
    return keyed_error(ErrorKind::InvalidInput, message_keys::WAV_NO_DATA, {});
}

}  // namespace ql::recording
