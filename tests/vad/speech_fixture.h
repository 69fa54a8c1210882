#pragma once
// Spoken phrases made at test time: espeak-ng speaks, sox converts to mono 16-bit at the
// wanted rate and trims the leading and trailing silence, so a phrase's audio starts and ends
// with its speech.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace ql::vad::testing {

inline std::optional<std::vector<float>> synthesize_phrase(const std::string& text, std::uint32_t rate,
                                                           const std::filesystem::path& dir) {
    static int counter = 0;
    const auto wav = dir / ("phrase" + std::to_string(counter) + ".wav");
    const auto raw = dir / ("phrase" + std::to_string(counter++) + ".raw");
    if (ql::test::run_child({"/usr/bin/espeak-ng", "-w", wav.string(), text}).exit_code != 0) return std::nullopt;
    const auto converted = ql::test::run_child(
        {"/usr/bin/sox", wav.string(), "-t", "raw", "-r", std::to_string(rate), "-c", "1", "-b", "16", "-e", "signed-integer",
         raw.string(), "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%", "reverse"});
    if (converted.exit_code != 0) return std::nullopt;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
}

}  // namespace ql::vad::testing
