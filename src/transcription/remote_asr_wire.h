#pragma once
// The wire forms of remote HTTP recognition: the uploaded WAV file and the fields read from
// the service's answer.

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transcription/transcription_provider.h"

namespace ql::transcription {

// 16 kHz mono 16-bit PCM WAV: a 44-byte header, then each sample clamped to [-1, 1], scaled
// by 32767 and truncated toward zero; NaN becomes 0.
std::string encode_wav_pcm16(std::span<const float> samples);

// "text" (a non-string gives ""), the utterances whose text is not blank, and the string
// warnings, each list in the answer's order. Never fails.
TranscriptionResult parse_remote_asr_answer(const nlohmann::ordered_json& answer);

}  // namespace ql::transcription
