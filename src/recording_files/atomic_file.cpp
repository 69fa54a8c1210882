/*
 * Replaces a file's content by writing a sibling temporary and renaming it over the target, so a
 * failed write leaves the old file untouched.
 */
#include "recording_files/atomic_file.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace ql::recording_files {

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // The same directory keeps the rename within one filesystem: "a/b.json" goes through
    // "a/.b.json.tmp".
    const auto tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return Error{ErrorKind::Io, fmt::format("write '{}': cannot open", tmp.string())};
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) return Error{ErrorKind::Io, fmt::format("write '{}': write failed", tmp.string())};
    }
    // The block above has closed the stream before the rename.
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("rename '{}' to '{}': {}", tmp.string(), path.string(), ec.message())};
    return {};
}

}  // namespace ql::recording_files
