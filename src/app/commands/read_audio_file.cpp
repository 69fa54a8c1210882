/*
 * Reads a whole file into memory for a page, after deciding whether that file may be read. The
 * path is resolved first, then tested against the allowed folders and the user's picked files, and
 * the same resolved path is opened. Reading goes block by block under a size cap, and failures
 * come back as errors with a common prefix.
 */
#include "app/commands/read_audio_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "database/app_data_dir.h"
#include "recording_files/recording_preferences.h"
#include "shared/picked_files.h"

namespace ql::app {
namespace {

namespace fs = std::filesystem;

Error read_error(std::string_view reason) {
    return Error{ErrorKind::Io, fmt::format("Failed to read audio file: {}", reason)};
}

Error access_denied(std::string_view path) {
    return Error{ErrorKind::InvalidInput, fmt::format("Failed to read audio file: access denied: {}", path)};
}

std::string system_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// True when `path` lies strictly below `folder`; both have their links resolved.
bool is_inside(const fs::path& path, const fs::path& folder) {
    // Compares whole path elements, not characters: "/data/rec" does not contain
    // "/data/recordings/a.wav", because "rec" differs from "recordings". The folder itself is
    // refused, as nothing of `path` is left over.
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // A trailing separator leaves an empty last element in `folder`.
    const bool folder_done = f == folder.end() || (std::next(f) == folder.end() && f->empty());
    return folder_done && p != path.end();
}

bool is_allowed(const fs::path& resolved) {
    for (const auto& folder : readable_audio_folders()) {
        std::error_code ec;
        // The folder is resolved like the file; otherwise a link in the folder's own path would
        // make its files look outside. A folder that cannot be resolved is skipped.
        const auto real = fs::weakly_canonical(folder, ec);
        if (!ec && is_inside(resolved, real)) return true;
    }
    return shared::was_picked(resolved);
}

}  // namespace

std::vector<fs::path> readable_audio_folders() {
    std::vector<fs::path> out{recording_files::get_recordings_folder()};
    // Without an app data folder, only the recordings folder is listed.
    if (auto data = database::resolve_app_data_dir()) out.push_back(*data);
    return out;
}

Result<std::vector<std::uint8_t>> read_audio_file(const std::string& file_path, std::uintmax_t max_bytes) {
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist, so a missing file gets as far as
    // fopen and its error text.
    const fs::path resolved = fs::weakly_canonical(fs::path(file_path), ec);
    if (ec || !is_allowed(resolved)) return access_denied(file_path);
    // A missing file in an allowed place keeps the system's own text.
    if (const auto status = fs::status(resolved, ec); fs::exists(status) && !fs::is_regular_file(status))
        return access_denied(file_path);

    // Cleared so that a stale value is not reported; if a read fails without setting errno, EIO is
    // used below.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(resolved.c_str(), "rb"));
    if (!file) return read_error(system_text(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        if (n > 0) {
            // Checked while reading, so a file that grows meanwhile is still refused.
            if (bytes.size() + n > max_bytes) {
                return read_error(fmt::format("the file is larger than {} bytes", max_bytes));
            }
            bytes.insert(bytes.end(), buf, buf + n);
        }
        // A short read means end of file or an error, and ferror tells which. An empty file gives
        // an empty vector.
        if (n < sizeof buf) {
            if (std::ferror(file.get())) return read_error(system_text(errno != 0 ? errno : EIO));
            break;
        }
    }
    return bytes;
}

}  // namespace ql::app
