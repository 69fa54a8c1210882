#pragma once
// Where the ffmpeg executable is: searched once per process, on the first read of
// FFMPEG_PATH, beside the program, then on PATH, then in the working folder; when none is
// found, installed from the build site and searched again. "Not found" is kept as well: every
// later reader gets nothing at once, until the program restarts.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace ql::persistence {

inline constexpr const char* FFMPEG_EXECUTABLE = "ffmpeg";

// The places one search looks at; absent members are skipped.
struct FfmpegSearchPlaces {
    std::optional<std::filesystem::path> executable_dir{};
    std::optional<std::string> path_env{};
    std::optional<std::filesystem::path> home{};  // for "~" entries of PATH
    std::optional<std::filesystem::path> working_dir{};
};

// The places of this process right now.
FfmpegSearchPlaces current_search_places();

// "ffmpeg" over the PATH value, first match wins.
std::optional<std::filesystem::path> find_ffmpeg_in_path(const FfmpegSearchPlaces& places);

struct FfmpegBuildSite;

// The whole search, the installation attempt included. Never fails: nothing when no ffmpeg is
// found. Blocking (file checks, and a download when it installs).
std::optional<std::filesystem::path> find_ffmpeg(const FfmpegSearchPlaces& places, const FfmpegBuildSite& site);
std::optional<std::filesystem::path> find_ffmpeg(const FfmpegSearchPlaces& places);
std::optional<std::filesystem::path> find_ffmpeg();

// A value computed once, by the first reader; concurrent first readers wait for that search.
class FfmpegLocation {
public:
    using Search = std::function<std::optional<std::filesystem::path>()>;
    explicit FfmpegLocation(Search search) : search_(std::move(search)) {}

    const std::optional<std::filesystem::path>& get() {
        std::call_once(once_, [this] { value_ = search_(); });
        return value_;
    }

private:
    Search search_;
    std::once_flag once_;
    std::optional<std::filesystem::path> value_;
};

// The process-wide ffmpeg location: FFMPEG_PATH.get().
extern FfmpegLocation FFMPEG_PATH;

// How ffmpeg users find the executable; empty means FFMPEG_PATH. Tests hand in their own.
using FfmpegLocator = std::function<std::optional<std::filesystem::path>()>;
std::optional<std::filesystem::path> locate_ffmpeg(const FfmpegLocator& locator);

}  // namespace ql::persistence
