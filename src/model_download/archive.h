#pragma once
// Unpacking model archives. Only regular files and folders are written, each below the
// destination: links, devices and FIFOs, absolute paths and ".." are refused, and the number
// of entries and the bytes written are bounded, so a hostile archive cannot reach outside
// the destination or fill the disk. Files get 0644, folders 0755, and the entries' times.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.h"
#include "runtime/cancel_flag.h"

namespace ql::model_download {

inline constexpr std::uint64_t MAX_ARCHIVE_ENTRIES = 10'000;
inline constexpr std::uint64_t MIN_ARCHIVE_BYTES = 1ull << 30;

struct ArchiveLimits {
    std::uint64_t max_entries = MAX_ARCHIVE_ENTRIES;
    std::uint64_t max_bytes = MIN_ARCHIVE_BYTES;
    // Set: the extraction ends with ErrorKind::Cancelled "cancelled" at the next block.
    std::optional<runtime::CancelFlag> cancel{};
};

// 4 × the model's size, at least 1 GiB.
ArchiveLimits archive_limits_for(std::uint64_t size_bytes);

// Errors: "Failed to open archive: …", "Failed to read zip archive: …",
// "Failed to extract archive: …".
Result<void> extract_tar_bz2_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                     const ArchiveLimits& limits = {});
Result<void> extract_tar_gz_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                    const ArchiveLimits& limits = {});
Result<void> extract_zip_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                 const ArchiveLimits& limits = {});

}  // namespace ql::model_download
