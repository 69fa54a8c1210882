/*
 * Searches for ffmpeg in a fixed order and returns the first hit: beside the program, on PATH,
 * then in the working folder. When these miss, it runs the installation and looks again over a
 * different set of places, because a successful install reports no path. The places are gathered
 * into one struct beforehand, so a caller can hand in its own. A failed installation ends as a log
 * line and an empty optional, not as an error for the caller.
 */
#include "persistence/ffmpeg/ffmpeg_location.h"

#include <cstdlib>
#include <system_error>

#include "common/json.h"
#include "common/log.h"
#include "persistence/ffmpeg/ffmpeg_install.h"
#include "platform/process/executable_search.h"
#include "platform/process/system_facts.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::ffmpeg";
namespace fs = std::filesystem;

std::string quoted_path(const fs::path& p) { return json::debug_string(p.string()); }

// The error_code overload makes a missing or unreadable path answer false instead of throwing. A
// folder that happens to be named ffmpeg does not count.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// Construction only stores the lambda; the search waits for the first get(), so no file is touched
// while globals are initialised. The lambda also selects the overload without arguments.
FfmpegLocation FFMPEG_PATH{[] { return find_ffmpeg(); }};

FfmpegSearchPlaces current_search_places() {
    FfmpegSearchPlaces places;
    if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) places.executable_dir = exe->parent_path();
    if (const char* path = std::getenv("PATH")) places.path_env = path;
    if (const char* home = std::getenv("HOME")) places.home = fs::path(home);
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    // On failure current_path gives an empty path, and joining that with the name would probe a
    // bare relative "ffmpeg", so the member stays absent.
    if (!ec) places.working_dir = cwd;
    return places;
}

std::optional<fs::path> find_ffmpeg_in_path(const FfmpegSearchPlaces& places) {
    return platform::process::find_executable_in_path(FFMPEG_EXECUTABLE, places.path_env, places.home);
}

// Where an installation puts ffmpeg: PATH, the install folder, then its subfolders'
// "bin" and top level.
static std::optional<fs::path> find_after_installation(const FfmpegSearchPlaces& places) {
    if (auto found = find_ffmpeg_in_path(places)) {
        log_debug(LOG_TARGET, "found ffmpeg after installation: {}", quoted_path(*found));
        return found;
    }
    auto dir = ffmpeg_install_dir(places);
    if (!dir) return std::nullopt;
    const auto direct = *dir / FFMPEG_EXECUTABLE;
    if (is_file(direct)) {
        log_debug(LOG_TARGET, "found ffmpeg in directory: {}", quoted_path(direct));
        return direct;
    }
    log_debug(LOG_TARGET, "Searching for nested ffmpeg in {}", quoted_path(*dir));
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (!ec) {
        // On failure increment(ec) turns the iterator into the end iterator, so a folder that
        // stops being readable ends the scan and leads to the not-found result.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code type_ec;
            // An entry whose type cannot be read answers false here and is skipped without ending
            // the scan.
            if (!it->is_directory(type_ec)) continue;
            const auto nested_bin = it->path() / "bin" / FFMPEG_EXECUTABLE;
            if (fs::exists(nested_bin, type_ec)) {
                log_debug(LOG_TARGET, "found ffmpeg in nested bin: {}", quoted_path(nested_bin));
                return nested_bin;
            }
            const auto nested_root = it->path() / FFMPEG_EXECUTABLE;
            if (fs::exists(nested_root, type_ec)) {
                log_debug(LOG_TARGET, "found ffmpeg in nested root: {}", quoted_path(nested_root));
                return nested_root;
            }
        }
    }
    log_error(LOG_TARGET, "ffmpeg not found even after installation");
    return std::nullopt;
}

std::optional<fs::path> find_ffmpeg(const FfmpegSearchPlaces& places, const FfmpegBuildSite& site) {
    log_debug(LOG_TARGET, "Starting search for ffmpeg executable");

    if (places.executable_dir) {
        const auto bundled = *places.executable_dir / FFMPEG_EXECUTABLE;
        if (is_file(bundled)) {
            log_debug(LOG_TARGET, "Found bundled ffmpeg: {}", quoted_path(bundled));
            return bundled;
        }
    }
    if (auto found = find_ffmpeg_in_path(places)) {
        log_debug(LOG_TARGET, "Found ffmpeg in PATH: {}", quoted_path(*found));
        return found;
    }
    log_debug(LOG_TARGET, "ffmpeg not found in PATH");

    if (places.working_dir) {
        log_debug(LOG_TARGET, "Current working directory: {}", quoted_path(*places.working_dir));
        const auto local = *places.working_dir / FFMPEG_EXECUTABLE;
        if (is_file(local)) {
            log_debug(LOG_TARGET, "Found ffmpeg in current working directory: {}", quoted_path(local));
            return local;
        }
        log_debug(LOG_TARGET, "ffmpeg not found in current working directory");
    }
    if (places.executable_dir) log_debug(LOG_TARGET, "Executable folder: {}", quoted_path(*places.executable_dir));

    log_debug(LOG_TARGET, "ffmpeg not found. installing...");
    // Success carries no path, hence the second search below.
    if (auto installed = install_ffmpeg(places, site); !installed) {
        log_error(LOG_TARGET, "failed to install ffmpeg: {}", installed.error().message);
        return std::nullopt;
    }
    return find_after_installation(places);
}

std::optional<fs::path> find_ffmpeg(const FfmpegSearchPlaces& places) {
    return find_ffmpeg(places, configured_build_site());
}

std::optional<fs::path> find_ffmpeg() { return find_ffmpeg(current_search_places()); }

// A non-empty locator has the last word: if it finds nothing, FFMPEG_PATH is not tried as a
// fallback.
std::optional<fs::path> locate_ffmpeg(const FfmpegLocator& locator) {
    return locator ? locator() : FFMPEG_PATH.get();
}

}  // namespace ql::persistence
