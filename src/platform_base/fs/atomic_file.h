#pragma once
// Whole-file replacement that never leaves a torn file: the bytes go to a hidden temporary
// file beside the target ("." + name + "." + six random characters + ".tmp"), are flushed to
// the disk, the temporary file is renamed over the target and the folder is flushed. A reader
// (or a crash, a kill -9 included) sees the old file or the new one.
//
// Each write has a temporary file of its own, so two writers of one target never mix bytes;
// the last rename wins. Callers that need a write order still serialise per file, as StoreFile
// does with its mutex.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::platform_base::fs {

// Blocks on disk I/O. The folder must exist. On failure the target is unchanged and the
// temporary file is removed; the error names the operation and the path.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               unsigned mode = 0644);

// The same write for a file that must not replace anything: false, with nothing written, when
// the target's name is taken (by a file, a link or a folder) at the moment of the rename.
Result<bool> write_file_if_absent(const std::filesystem::path& target, std::string_view data, unsigned mode = 0644);

// The same replacement without the flushes: a reader sees the new file at once, but after a
// crash the target may be empty or missing until sync_file_and_folder has returned. Only for
// files nothing relies on before that sync.
Result<void> replace_file_unsynced(const std::filesystem::path& target, std::string_view data,
                                   unsigned mode = 0644);
// Flushes a file written by replace_file_unsynced and the folder holding its name.
Result<void> sync_file_and_folder(const std::filesystem::path& target);

// The largest file read_file takes unless told otherwise: far above any configuration,
// cache or side file, far below what a link to an endless device would feed.
inline constexpr std::uint64_t READ_FILE_MAX_BYTES = 256ull * 1024 * 1024;

// Ok when `path` is a regular file (a link to one included), checked on an open that cannot
// block: a FIFO, a device or a folder picked in a dialog is refused with InvalidInput
// ("not a regular file: '<path>'") before any reader waits on it; a missing file is NotFound.
Result<void> require_regular_file(const std::filesystem::path& path);

// Reads a whole file; ErrorKind::NotFound when it does not exist. Only a regular file (a
// link to one included) of at most max_bytes is read; anything else (a FIFO, a device, a
// folder) or a larger file is refused with ErrorKind::InvalidInput, without blocking.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = READ_FILE_MAX_BYTES);

}  // namespace ql::platform_base::fs
