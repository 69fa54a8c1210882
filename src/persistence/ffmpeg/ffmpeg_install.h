#pragma once
// Installing ffmpeg when none is found: a release archive from the configured build site,
// checked against the SHA-256 that the site's digest address names, unpacked into an
// emptied staging folder beside our executable, and its programs moved into that folder.
// Nothing is fetched while no build site is configured, and only https is spoken (plain
// http to the loopback only). Everything here blocks the caller.

#include <filesystem>
#include <string>

#include "common/result.h"
#include "persistence/ffmpeg/ffmpeg_location.h"

namespace ql::persistence {

inline constexpr const char* FFMPEG_RELEASE_VERSION_PATH = "/ffmpeg/builds/release-version";
inline constexpr const char* FFMPEG_RELEASE_ARCHIVE_PATH = "/ffmpeg/builds/ffmpeg-release-essentials.zip";
inline constexpr const char* FFMPEG_STAGING_DIR = "ffmpeg_release_temp";

struct FfmpegBuildSite {
    std::string base_url{};    // e.g. "https://builds.example"; empty: no site
    std::string digest_url{};  // answers the release archive's SHA-256 in hex (first word)
    std::string ca_file{};     // extra trust anchors for TLS; empty: the system's
};

// The build settings of this program (empty unless configured at build time).
FfmpegBuildSite configured_build_site();

// The whole installation into places.executable_dir. The presence check runs first (an
// ffmpeg that already runs means success without a download). Errors carry the failing
// step's message: "no ffmpeg build site configured", "Failed to download ffmpeg", "the
// downloaded ffmpeg archive did not pass verification", "Failed to unpack ffmpeg", …
Result<void> install_ffmpeg(const FfmpegSearchPlaces& places, const FfmpegBuildSite& site);
Result<void> install_ffmpeg();

// The text of base/ffmpeg/builds/release-version, unchanged. Errors: "Failed to GET the
// latest ffmpeg version", "Failed to read response text".
Result<std::string> check_latest_ffmpeg_version(const FfmpegBuildSite& site);

// Streams the address into folder/<last segment of the address>; returns that path.
Result<std::filesystem::path> download_ffmpeg_archive(const std::string& url, const std::filesystem::path& folder,
                                                      const std::string& ca_file = {});

// Whether the file's SHA-256 equals the hex text (any letter case). Error when the file
// cannot be read.
Result<bool> file_has_sha256(const std::filesystem::path& file, const std::string& hex);

// Unpacks the ZIP archive into folder/ffmpeg_release_temp (emptied first) and moves
// <top folder>/bin/ffmpeg (and, unless ffmpeg_only, ffplay and ffprobe when present) into
// `folder` with mode 0755; then removes the staging folder and the archive. Entries with an
// absolute path, a ".." component, or that are neither files nor folders are refused.
Result<void> unpack_ffmpeg_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                   bool ffmpeg_only = false);

// folder of our executable / "ffmpeg", and that folder.
Result<std::filesystem::path> installed_ffmpeg_path(const FfmpegSearchPlaces& places);
Result<std::filesystem::path> ffmpeg_install_dir(const FfmpegSearchPlaces& places);

}  // namespace ql::persistence
