#pragma once
// Which file of a meeting folder holds the recording's audio.

#include <filesystem>

#include "common/result.h"

namespace ql::audio_files {

// The first of "audio.mp4", "audio.m4a", "audio.wav", "audio.mp3", "audio.flac", "audio.ogg",
// "recording.mp4", "audio.mkv", "audio.webm", "audio.wma", "audio.opus", "audio.oga" that exists
// (any kind of entry); otherwise the first entry of the listing whose extension, in any letter
// case, is one of mp4, m4a, wav, mp3, ogg, aac, mkv, wma, flac, webm, opus, oga and whose name
// does not start with a dot
// (hidden partial outputs). Error: "No audio file found in: <folder>".
// Blocking (file system).
Result<std::filesystem::path> find_recording_audio_file(const std::filesystem::path& folder);

}  // namespace ql::audio_files
