#pragma once
// Several audio files joined end to end into one with ffmpeg. Inputs that are AAC of one shape
// go through the concat demuxer by stream copy, and when that fails through the demuxer again
// with a re-encode to AAC 128 kbit/s, 48 kHz, mono; mixed inputs are each decoded on their own
// and joined by the concat filter into the same AAC form.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"
#include "platform/process/child_process.h"
#include "runtime/cancel_flag.h"

namespace ql::audio_files {

inline constexpr const char* MERGE_CONCAT_LIST = ".merge_concat_list.txt";

// The concat list's line for one canonical path: "file '" + path with ' as '\'' + "'\n".
// A path holding CR or LF is refused: it would end the line and start another.
Result<std::string> merge_list_line(const std::filesystem::path& canonical);

// True when every input is AAC with the same profile, rate and channel count, as the headers
// say. A stream copy of anything else can exit 0 and still write a broken file.
bool can_stream_copy(const std::vector<std::filesystem::path>& inputs);

// "-f" "concat" "-safe" "0" "-i" <list> <extra…> "-y" <output>, without a shell.
Result<platform::process::ChildOutcome> run_ffmpeg_concat(const std::filesystem::path& program,
                                                          const std::string& list, const std::string& output,
                                                          const std::vector<std::string>& extra,
                                                          std::optional<runtime::CancelFlag> cancel = {});

// Blocking: waits for ffmpeg. Errors: "FFmpeg not found. Please install FFmpeg to merge
// recordings.", the system's text for an input that does not resolve (before anything is
// written), "FFmpeg concat failed: <stderr>", "Merged audio file was not created: <output>";
// ErrorKind::Cancelled once `cancel` is set (ffmpeg is killed and waited for, no fallback runs).
Result<void> concat_audio_with_ffmpeg(const std::vector<std::filesystem::path>& inputs,
                                      const std::filesystem::path& output,
                                      const persistence::FfmpegLocator& ffmpeg = {},
                                      std::optional<runtime::CancelFlag> cancel = {});

}  // namespace ql::audio_files
