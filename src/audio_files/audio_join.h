#pragma once
// Several audio files joined end to end into one with ffmpeg: each input is decoded on its own
// and the concat filter joins the samples for one encode to AAC 128 kbit/s, 48 kHz, mono, so a
// join is as seamless as the inputs themselves.

#include <filesystem>
#include <vector>

#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"

namespace ql::audio_files {

// Blocking: waits for ffmpeg. Errors: "FFmpeg not found. Please install FFmpeg to merge
// recordings.", the system's text for an input that does not resolve (before anything is
// written), "FFmpeg concat failed: <ffmpeg's last line>", "Merged audio file was not created:
// <output>".
Result<void> concat_audio_with_ffmpeg(const std::vector<std::filesystem::path>& inputs,
                                      const std::filesystem::path& output,
                                      const persistence::FfmpegLocator& ffmpeg = {});

}  // namespace ql::audio_files
