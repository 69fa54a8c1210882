/*
 * Converts float samples to 16-bit PCM and writes such samples as a WAV file with a fixed 44-byte
 * header. Header fields and samples go through the same byte-wise helpers, so the output is
 * little-endian on every host. The size check comes before the file is opened, so refused data
 * leaves an existing file untouched.
 */
#include "retranscription/pcm16_wav_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace ql::retranscription {
namespace {

// Stores the lowest byte first: 36 becomes 24 00 00 00 in hexadecimal.
void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

bool fits_riff_sizes(std::uint64_t samples) {
    // Solving for the sample count avoids overflow in 36 + 2n. The largest count accepted is
    // 2147483629, which gives a RIFF size of 4294967294.
    return samples <= (std::numeric_limits<std::uint32_t>::max() - 36ull) / 2;
}

Result<void> write_pcm16_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                             std::uint32_t sample_rate, std::uint16_t channels) {
    const std::uint64_t data_bytes = 2ull * samples.size();
    if (!fits_riff_sizes(samples.size()))
        return Error{ErrorKind::InvalidInput,
                     "WAV data of " + std::to_string(samples.size()) + " samples exceeds the 4 GiB RIFF limit"};
    std::array<unsigned char, WAV_HEADER_BYTES> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put_u32(&h[4], static_cast<std::uint32_t>(36 + data_bytes));
    std::memcpy(&h[8], "WAVEfmt ", 8);
    // The format block is 16 bytes long and 1 marks plain PCM. At 16000 Hz mono the byte rate
    // below is 32000 and a frame takes 2 bytes.
    put_u32(&h[16], 16);
    put_u16(&h[20], 1);
    put_u16(&h[22], channels);
    put_u32(&h[24], sample_rate);
    put_u32(&h[28], sample_rate * channels * 2u);
    put_u16(&h[32], static_cast<std::uint16_t>(channels * 2u));
    put_u16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    put_u32(&h[40], static_cast<std::uint32_t>(data_bytes));

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Error{ErrorKind::Io, "create '" + path.string() + "': " + std::strerror(errno)};
    out.write(reinterpret_cast<const char*>(h.data()), h.size());
    std::vector<unsigned char> body(data_bytes);
    for (std::size_t i = 0; i < samples.size(); ++i) put_u16(&body[2 * i], static_cast<std::uint16_t>(samples[i]));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    // Flushing before the test brings out errors still held back by buffering, which the stream's
    // destructor would swallow.
    out.flush();
    if (!out) return Error{ErrorKind::Io, "write '" + path.string() + "': " + std::strerror(errno)};
    return {};
}

std::vector<std::int16_t> padded_pcm16(std::span<const float> samples, std::size_t pad) {
    std::vector<std::int16_t> out(samples.size() + 2 * pad, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float s = samples[i];
        // NaN has to become silence here, since it would pass through the clamp and its conversion
        // to an integer is undefined. An input of 0.5 scales to 16383.5 and is stored as 16383.
        const float c = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
        const float v = std::clamp(c * 32767.0f, -32768.0f, 32767.0f);
        out[pad + i] = static_cast<std::int16_t>(v);
    }
    return out;
}

}  // namespace ql::retranscription
