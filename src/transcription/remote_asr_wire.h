#pragma once
// The wire forms of remote HTTP recognition: the uploaded WAV file and the fields read from
// the service's answer.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transcription/transcription_provider.h"

namespace ql::transcription {

// 16 kHz mono 16-bit PCM WAV: a 44-byte header, then each sample clamped to [-1, 1], scaled
// by 32767 and truncated toward zero; NaN becomes 0.
std::string encode_wav_pcm16(std::span<const float> samples);

// The same file written a range at a time, so an upload can be produced straight into the
// HTTP client's buffer: fills `out` with the file's bytes from `offset` on. The range must
// lie within the file's wav_pcm16_size bytes.
std::size_t wav_pcm16_size(std::size_t sample_count);
void write_wav_pcm16_range(std::span<const float> samples, std::size_t offset, std::span<char> out);

// "text" (a non-string gives ""), the utterances whose text is not blank, and the string
// warnings, each list in the answer's order. Never fails.
TranscriptionResult parse_remote_asr_answer(const nlohmann::ordered_json& answer);

}  // namespace ql::transcription
