#pragma once
// WAV files written byte by byte, for exact sample values in every sample format.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ql::test {

// A WAV file's bytes; `data` holds the interleaved samples already in their on-disk form.
// format_tag 1 = PCM integers, 3 = IEEE float.
inline std::string wav_text(std::uint16_t format_tag, std::uint16_t bits, std::uint16_t channels, std::uint32_t rate,
                            const std::string& data) {
    std::string out;
    auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const std::uint16_t block = static_cast<std::uint16_t>(channels * bits / 8);
    out += "RIFF";
    u32(static_cast<std::uint32_t>(36 + data.size()));
    out += "WAVEfmt ";
    u32(16);
    u16(format_tag);
    u16(channels);
    u32(rate);
    u32(rate * block);
    u16(block);
    u16(bits);
    out += "data";
    u32(static_cast<std::uint32_t>(data.size()));
    out += data;
    return out;
}

inline void write_wav(const std::filesystem::path& p, std::uint16_t format_tag, std::uint16_t bits,
                      std::uint16_t channels, std::uint32_t rate, const std::string& data) {
    std::ofstream(p, std::ios::binary) << wav_text(format_tag, bits, channels, rate, data);
}

template <class T>
std::string raw_bytes(const std::vector<T>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

// 24-bit little-endian integers.
inline std::string s24_bytes(const std::vector<std::int32_t>& values) {
    std::string out;
    for (auto v : values) {
        const auto u = static_cast<std::uint32_t>(v);
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
        out += static_cast<char>((u >> 16) & 0xFF);
    }
    return out;
}

}  // namespace ql::test
