#include "persistence/ffmpeg/ffmpeg_location.h"

#include <cstdlib>
#include <system_error>

#include "common/json.h"
#include "common/log.h"
#include "platform/process/executable_search.h"
#include "platform/process/system_facts.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::ffmpeg";
namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return json::debug_string(p.string()); }

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

FfmpegLocation FFMPEG_PATH{[] { return find_ffmpeg(); }};

FfmpegSearchPlaces current_search_places() {
    FfmpegSearchPlaces places;
    if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) places.executable_dir = exe->parent_path();
    if (const char* path = std::getenv("PATH")) places.path_env = path;
    if (const char* home = std::getenv("HOME")) places.home = fs::path(home);
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (!ec) places.working_dir = cwd;
    return places;
}

std::optional<fs::path> find_ffmpeg_in_path(const FfmpegSearchPlaces& places) {
    return platform::process::find_executable_in_path(FFMPEG_EXECUTABLE, places.path_env, places.home);
}

Result<void> install_ffmpeg() {
    return Error{ErrorKind::Unsupported, "ffmpeg installation is not available"};
}

std::optional<fs::path> find_ffmpeg(const FfmpegSearchPlaces& places) {
    log_debug(LOG_TARGET, "Starting search for ffmpeg executable");

    if (places.executable_dir) {
        const auto bundled = *places.executable_dir / FFMPEG_EXECUTABLE;
        if (is_file(bundled)) {
            log_debug(LOG_TARGET, "Found bundled ffmpeg: {}", quoted(bundled));
            return bundled;
        }
    }
    if (auto found = find_ffmpeg_in_path(places)) {
        log_debug(LOG_TARGET, "Found ffmpeg in PATH: {}", quoted(*found));
        return found;
    }
    log_debug(LOG_TARGET, "ffmpeg not found in PATH");

    if (places.working_dir) {
        log_debug(LOG_TARGET, "Current working directory: {}", quoted(*places.working_dir));
        const auto local = *places.working_dir / FFMPEG_EXECUTABLE;
        if (is_file(local)) {
            log_debug(LOG_TARGET, "Found ffmpeg in current working directory: {}", quoted(local));
            return local;
        }
        log_debug(LOG_TARGET, "ffmpeg not found in current working directory");
    }
    if (places.executable_dir) log_debug(LOG_TARGET, "Executable folder: {}", quoted(*places.executable_dir));

    log_debug(LOG_TARGET, "ffmpeg not found. installing...");
    if (auto installed = install_ffmpeg(); !installed) {
        log_error(LOG_TARGET, "failed to install ffmpeg: {}", installed.error().message);
        return std::nullopt;
    }
    // Unreachable until the installation exists; the search after it lands with it.
    log_error(LOG_TARGET, "ffmpeg not found even after installation");
    return std::nullopt;
}

std::optional<fs::path> find_ffmpeg() { return find_ffmpeg(current_search_places()); }

std::optional<fs::path> locate_ffmpeg(const FfmpegLocator& locator) {
    return locator ? locator() : FFMPEG_PATH.get();
}

}  // namespace ql::persistence
