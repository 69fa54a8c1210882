// Unpacking the ffmpeg release archive: part of ffmpeg_install.h.
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "persistence/ffmpeg/ffmpeg_install.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::ffmpeg";
namespace fs = std::filesystem;

struct ReadFree {
    void operator()(archive* a) const noexcept { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const noexcept { archive_write_free(a); }
};

// The programs of a release archive, relative to its top folder.
constexpr const char* PROGRAMS[] = {"bin/ffmpeg", "bin/ffplay", "bin/ffprobe"};

Error system_error(const std::error_code& ec) { return Error{ErrorKind::Io, ec.message()}; }
Error unpack_failed(std::string_view cause) {
    log_debug(LOG_TARGET, "unpacking failed: {}", cause);
    return Error{ErrorKind::InvalidInput, "Failed to unpack ffmpeg"};
}

std::string archive_text(archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "unknown archive error";
}

// A relative path of plain components: no leading "/", no ".." anywhere.
bool relative_and_inside(std::string_view p) {
    if (p.empty() || p.front() == '/') return false;
    for (std::size_t start = 0;;) {
        const auto end = p.find('/', start);
        if (p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

Result<void> extract_into(const fs::path& archive_path, const fs::path& staging) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) return Error{ErrorKind::Internal, "Failed to open archive file"};
    archive_read_support_format_zip(in.get());
    // Entries are written below the absolute staging path, so the absolute-path guard
    // cannot be the library's: the names are checked before the prefix is added.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        log_debug(LOG_TARGET, "cannot read archive {}: {}", json::debug_string(archive_path.string()),
                  archive_text(in.get()));
        return Error{ErrorKind::InvalidInput, "Failed to read ZIP archive"};
    }
    for (bool first = true;; first = false) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            if (first) return Error{ErrorKind::InvalidInput, "Failed to read ZIP archive"};
            return unpack_failed(archive_text(in.get()));
        }
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        if (!relative_and_inside(name)) return unpack_failed(fmt::format("unsafe entry '{}'", name));
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return unpack_failed(fmt::format("'{}' is neither a file nor a folder", name));
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        const std::string full = (staging / name).string();
        archive_entry_set_pathname(entry, full.c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return unpack_failed(archive_text(out.get()));
        if (type == AE_IFREG) {
            const void* buf = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int d = archive_read_data_block(in.get(), &buf, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d < ARCHIVE_WARN) return unpack_failed(archive_text(in.get()));
                if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
                    return unpack_failed(archive_text(out.get()));
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return unpack_failed(archive_text(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return unpack_failed(archive_text(out.get()));
    return {};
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
