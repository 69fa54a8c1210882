#pragma once
// The ffmpeg pre-conversion of formats the decoder does not read itself: input → temporary
// 16-bit PCM WAV at the source's rate and channel layout.

#include <filesystem>
#include <string>

#include "audio_files/audio_decoder.h"
#include "audio_files/temporary_wav.h"
#include "common/result.h"

namespace ql::audio_files {

// How much of ffmpeg's standard error goes into a log line (its end, where the reason is).
inline constexpr std::size_t STDERR_TAIL_BYTES = 16 * 1024;

// The text's last `max` bytes, cut at a character boundary, "…" in front when cut.
std::string tail_text(const std::string& text, std::size_t max = STDERR_TAIL_BYTES);

// The reason a failed ffmpeg gives, for a message a user reads: the last line of its standard
// error that is not blank, at most `max` bytes ("…" in front when cut). The whole text belongs
// in the log.
std::string last_line(const std::string& text, std::size_t max = 300);

// `extension` as written in the path (for the messages). Blocking: waits for ffmpeg.
Result<TemporaryWav> convert_to_temporary_wav(const std::filesystem::path& input, const std::string& extension,
                                              const DecodeOptions& options);

}  // namespace ql::audio_files
