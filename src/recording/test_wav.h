#pragma once
// Decoding the voice model test's WAV file into mono floats.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace ql::recording {

struct TestWav {
    std::vector<float> samples;  // mono
    std::uint32_t sample_rate = 16000;
};

// 16, 24 or 32-bit integer PCM (the format tag is not read); channels are averaged into one.
// Without a "fmt " chunk the data is taken as mono 16-bit at 16 kHz. Errors: "WAV 数据太短",
// "无效的 WAV 文件", "未找到 WAV data chunk", "不支持的采样位数: {}".
Result<TestWav> parse_test_wav(std::span<const std::uint8_t> bytes);

}  // namespace ql::recording
