// Unpacking the ffmpeg release archive: part of ffmpeg_install.h.
#include <cstdio>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "model_download/archive.h"
#include "persistence/ffmpeg/ffmpeg_install.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::ffmpeg";
namespace fs = std::filesystem;

// The programs of a release archive, relative to its top folder.
constexpr const char* PROGRAMS[] = {"bin/ffmpeg", "bin/ffplay", "bin/ffprobe"};

Error system_error(const std::error_code& ec) { return Error{ErrorKind::Io, ec.message()}; }
Error unpack_failed(std::string_view cause) {
    log_debug(LOG_TARGET, "unpacking failed: {}", cause);
    return Error{ErrorKind::InvalidInput, "Failed to unpack ffmpeg"};
}

// The shared unpacker refuses links, devices, absolute and ".." names and bounds the size;
// its failures read as the installer's own texts.
Result<void> extract_into(const fs::path& archive_path, const fs::path& staging) {
    auto r = model_download::extract_zip_archive(archive_path, staging);
    if (r) return r;
    if (r.error().message.starts_with("Failed to read zip archive"))
        return Error{ErrorKind::InvalidInput, "Failed to read ZIP archive"};
    return unpack_failed(r.error().message);
}

}  // namespace

Result<void> unpack_ffmpeg_archive(const fs::path& archive_path, const fs::path& folder, bool ffmpeg_only) {
    const auto staging = folder / FFMPEG_STAGING_DIR;
    std::error_code ec;
    // Emptied first: what an earlier attempt left must not be taken for this archive's content.
    fs::remove_all(staging, ec);
    if (ec) return system_error(ec);
    fs::create_directories(staging, ec);
    if (ec) return system_error(ec);
    const auto root = fs::canonical(staging, ec);
    if (ec) return system_error(ec);

    if (FILE* f = std::fopen(archive_path.c_str(), "rb")) std::fclose(f);
    else return Error{ErrorKind::Io, "Failed to open archive file"};
    if (auto r = extract_into(archive_path, root); !r) return r;

    fs::directory_iterator listing(root, ec);
    if (ec) return system_error(ec);
    if (listing == fs::directory_iterator()) return Error{ErrorKind::InvalidInput, "Failed to get inner folder"};
    const fs::path top = listing->path();

    for (const char* program : PROGRAMS) {
        const fs::path source = top / program;
        const bool required = std::string_view(program) == "bin/ffmpeg";
        if (!required && (ffmpeg_only || !fs::exists(source, ec))) continue;
        const fs::path target = folder / source.filename();
        fs::rename(source, target, ec);
        if (ec) return system_error(ec);
        fs::permissions(target, fs::perms(0755), ec);
        if (ec) return system_error(ec);
    }

    if (fs::is_directory(staging, ec)) {
        fs::remove_all(staging, ec);
        if (ec) return system_error(ec);
    }
    if (fs::exists(archive_path, ec)) {
        fs::remove(archive_path, ec);
        if (ec) return system_error(ec);
    }
    return {};
}

}  // namespace ql::persistence
