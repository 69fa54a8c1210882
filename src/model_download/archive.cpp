/*
 * Unpacks tar.bz2, tar.gz and zip files into a folder with libarchive. The public functions differ
 * only in the Format they pass to extract, which joins a reading handle to a disk-writing handle
 * and moves one entry at a time: header, checks, rewritten path and permissions, then data. An
 * entry is checked before any of it is written. Entries already written stay on disk when a later
 * one fails or the extraction is cancelled, so an error can leave a partial tree.
 */
#include "model_download/archive.h"
#include "platform/archive/archive_io.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace ql::model_download {
namespace {

namespace fs = std::filesystem;

enum class Format { TarBz2, TarGz, Zip };

Error extract_error(std::string text) {
    return Error{ErrorKind::InvalidInput, fmt::format("Failed to extract archive: {}", text)};
}

// A relative path of plain components only.
bool safe_entry_path(std::string_view p) {
    if (p.empty() || p.front() == '/') return false;
    std::size_t start = 0;
    while (start <= p.size()) {
        const auto end = p.find('/', start);
        const auto part = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

Result<void> extract(const fs::path& archive_path, const fs::path& dest, Format format, const ArchiveLimits& limits) {
    // Opened here first so that a missing or unreadable file gives the system's own text.
    {
        const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Error{ErrorKind::Io, fmt::format("Failed to open archive: {}", std::strerror(errno))};
        ::close(fd);
    }
    platform::ArchiveReadPtr in(archive_read_new());
    platform::ArchiveWritePtr out(archive_write_disk_new());
    if (!in || !out) return Error{ErrorKind::Internal, "Failed to open archive: out of memory"};
    std::size_t block = 8 * 1024;
    // Only the reader for the requested format is enabled, so a file of another kind fails instead
    // of being detected and unpacked.
    switch (format) {
        case Format::TarBz2:
            archive_read_support_filter_bzip2(in.get());
            archive_read_support_format_tar(in.get());
            break;
        case Format::TarGz:
            archive_read_support_filter_gzip(in.get());
            archive_read_support_format_tar(in.get());
            block = 32 * 1024;
            break;
        case Format::Zip:
            archive_read_support_format_zip_seekable(in.get());
            block = 32 * 1024;
            break;
    }
    // Never owner, permissions, ACLs, extended attributes or file flags from the archive:
    // tests and users may run as root.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), block) != ARCHIVE_OK) {
        const std::string text = platform::archive_text(in.get());
        if (format == Format::Zip)
            return Error{ErrorKind::InvalidInput, fmt::format("Failed to read zip archive: {}", text)};
        return extract_error(text);
    }

    std::error_code ec;
    // canonical needs an existing path, so the folder has to be made first.
    fs::create_directories(dest, ec);
    // Entries are written by full path; a resolved destination keeps the symlink guard from
    // tripping over links above it.
    const fs::path root = fs::canonical(dest, ec);
    if (ec) return extract_error(fmt::format("{}: {}", dest.string(), ec.message()));

    std::uint64_t entries = 0;
    std::uint64_t written = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Codes from ARCHIVE_WARN upwards still deliver a usable entry; only failed and fatal
        // results end the extraction.
        if (r < ARCHIVE_WARN) {
            // The zip reader reads the central directory when the first entry is asked for.
            if (format == Format::Zip && entries == 0)
                return Error{ErrorKind::InvalidInput, fmt::format("Failed to read zip archive: {}", platform::archive_text(in.get()))};
            return extract_error(platform::archive_text(in.get()));
        }
        // Looked at once per entry here; the flag also goes to copy_entry_data, for entries with
        // much data.
        if (limits.cancel && limits.cancel->is_cancelled()) return Error{ErrorKind::Cancelled, "cancelled"};
        // Counted before the entry is written: with a limit of 10000, the 10001st header fails and
        // leaves nothing on disk.
        if (++entries > limits.max_entries)
            return extract_error(fmt::format("more than {} entries", limits.max_entries));
        const char* raw = archive_entry_pathname(entry);
        // A name libarchive cannot supply becomes empty, which safe_entry_path refuses.
        const std::string name = raw ? raw : "";
        if (!safe_entry_path(name)) return extract_error(fmt::format("unsafe path '{}'", name));
        const auto type = archive_entry_filetype(entry);
        // A hard link can carry the type of a regular file, so the type test alone would let it
        // through.
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return extract_error(fmt::format("'{}' is not a regular file or folder", name));
        // Replaces the archive's own mode, including any setuid bit, and has to happen before
        // archive_write_header uses the entry.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        const std::string full = (root / name).string();
        // With the full path in the entry, the output does not depend on the current directory.
        archive_entry_set_pathname(entry, full.c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return extract_error(platform::archive_text(out.get()));
        if (type == AE_IFREG) {
            if (auto failed = platform::copy_entry_data(in.get(), out.get(), written, limits.max_bytes,
                                                        limits.cancel ? &*limits.cancel : nullptr)) {
                // A cancel during the copy comes back as a copy failure, so the flag is asked
                // again to report Cancelled and not a broken archive.
                if (limits.cancel && limits.cancel->is_cancelled()) return Error{ErrorKind::Cancelled, "cancelled"};
                return extract_error(std::move(*failed));
            }
        }
        // Completes the file before the next header, so that a late write error is reported for
        // this entry.
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return extract_error(platform::archive_text(out.get()));
    }
    // libarchive puts off some folder attributes, such as times, until the close, so this step can
    // still fail and is checked.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return extract_error(platform::archive_text(out.get()));
    return {};
}

}  // namespace

ArchiveLimits archive_limits_for(std::uint64_t size_bytes) {
    // Sizes above UINT64_MAX / 4 saturate instead of wrapping round to a small limit. A size of
    // 896000000 gives 3584000000 bytes; 120000000 gives 480000000, which is below the floor, so
    // the limit is 1073741824.
    const std::uint64_t four = size_bytes > UINT64_MAX / 4 ? UINT64_MAX : size_bytes * 4;
    return ArchiveLimits{.max_entries = MAX_ARCHIVE_ENTRIES, .max_bytes = four > MIN_ARCHIVE_BYTES ? four : MIN_ARCHIVE_BYTES};
}

Result<void> extract_tar_bz2_archive(const fs::path& archive, const fs::path& dest, const ArchiveLimits& limits) {
    return extract(archive, dest, Format::TarBz2, limits);
}
Result<void> extract_tar_gz_archive(const fs::path& archive, const fs::path& dest, const ArchiveLimits& limits) {
    return extract(archive, dest, Format::TarGz, limits);
}
Result<void> extract_zip_archive(const fs::path& archive, const fs::path& dest, const ArchiveLimits& limits) {
    return extract(archive, dest, Format::Zip, limits);
}

}  // namespace ql::model_download
