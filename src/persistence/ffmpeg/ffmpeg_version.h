#pragma once
// Whether an ffmpeg program runs, and which version it is: "ffmpeg -version", run as the
// program beside our executable when one is there, else as the bare name over PATH. Both
// questions are bounded: a child that has not ended within the limit is killed.

#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"

namespace ql::persistence {

inline constexpr std::chrono::milliseconds FFMPEG_PROBE_LIMIT{10'000};

// executable_dir/"ffmpeg" when that path exists, else the bare name "ffmpeg".
std::filesystem::path ffmpeg_program_path(const FfmpegSearchPlaces& places);
std::filesystem::path ffmpeg_program_path();

// True when the program started and exited with code 0 within the limit. Blocking.
bool ffmpeg_runs(const FfmpegSearchPlaces& places, std::chrono::milliseconds limit = FFMPEG_PROBE_LIMIT);
bool ffmpeg_runs();

// The word after "ffmpeg version " of the last banner line. Errors: the system's text when it
// cannot start, "ffmpeg -version exited with non-zero status", "Failed to parse ffmpeg
// version", ErrorKind::Timeout "ffmpeg -version did not end within <n> ms". Blocking.
Result<std::string> query_ffmpeg_version(const FfmpegSearchPlaces& places,
                                         std::chrono::milliseconds limit = FFMPEG_PROBE_LIMIT);
Result<std::string> query_ffmpeg_version();

}  // namespace ql::persistence
