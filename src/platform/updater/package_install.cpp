/*
 * Replaces an installed application folder with the contents of an update package. The root is
 * first checked to hold the installer's marker and nothing foreign, because the folder is
 * exchanged as a whole. The package is then unpacked into a staging folder beside it, and two
 * renames move the old tree aside and the new one into place. The old tree stays there until
 * remove_previous_install() or the next install deletes it. Both side folders have names derived
 * from the root, so only one install into a root may run at a time.
 */
#include "platform/updater/package_install.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "common/log.h"
#include "platform/archive/archive_io.h"

namespace ql::platform::updater {
namespace {

namespace fs = std::filesystem;
using platform::archive_text;

constexpr const char* LOG_TARGET = "app_lib::platform::updater";

Error unpack_error(std::string what) { return Error{ErrorKind::InvalidInput, "update package: " + what}; }

// For "/opt/app" this is "/opt/app.update-staging". Being a sibling normally puts it on the root's
// own file system, which a rename requires, but the parent folder must be writable.
fs::path staging_of(const fs::path& root) { return root.parent_path() / (root.filename().string() + ".update-staging"); }
fs::path replaced_of(const fs::path& root) { return root.parent_path() / (root.filename().string() + ".update-old"); }

// Relative, without "." or ".." parts: stays below the folder it is joined to.
bool stays_below(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    // Whole parts are compared, so "a..b" passes while "a/../b" is refused even though it would
    // end up below the folder.
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    return true;
}

Result<void> unpack(const fs::path& package, const fs::path& dest, const UnpackLimits& limits) {
    platform::ArchiveReadPtr in(archive_read_new());
    platform::ArchiveWritePtr out(archive_write_disk_new());
    if (!in || !out) return Error{ErrorKind::Internal, "update package: out of memory"};
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Entry paths are made absolute below after the check, so the no-absolute-path flag
    // would refuse every entry; stays_below() does its work.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
        return unpack_error(archive_text(in.get()));

    // Both counts run over the whole package, not over one entry.
    std::uint64_t entries = 0, written = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's codes fall with severity (OK 0, WARN -20, FAILED -25, FATAL -30), so this
        // lets warnings pass and stops at anything worse.
        if (r < ARCHIVE_WARN) return unpack_error(archive_text(in.get()));
        // Counting before comparing means that exactly max_entries entries are still accepted.
        if (++entries > limits.max_entries) return unpack_error(fmt::format("more than {} entries", limits.max_entries));
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        if (!stays_below(name)) return unpack_error(fmt::format("unsafe path '{}'", name));
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
            return unpack_error(fmt::format("'{}' is not a file, folder or link", name));
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // The system resolves a link from the folder that holds it. A relative target without
            // ".." can only lead deeper: "b/c" in "lib/a" means "lib/b/c". A target such as "../x"
            // is refused even where it would stay inside the tree.
            if (!target || !stays_below(target)) return unpack_error(fmt::format("link '{}' leaves its folder", name));
        }
        // Never owner or set-id bits from the package: the updater may run as root.
        const bool executable = (archive_entry_perm(entry) & 0111) != 0;
        // One execute bit for anyone is enough for 0755: 04711 becomes 0755, and 0600 becomes
        // 0644.
        archive_entry_set_perm(entry, type == AE_IFDIR || executable ? 0755 : 0644);
        // Joining an absolute name would drop dest altogether; stays_below() has already refused
        // those.
        const std::string full = (dest / name).string();
        archive_entry_set_pathname(entry, full.c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return unpack_error(archive_text(out.get()));
        if (type == AE_IFREG) {
            if (auto failed = platform::copy_entry_data(in.get(), out.get(), written, limits.max_bytes))
                return unpack_error(std::move(*failed));
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return unpack_error(archive_text(out.get()));
    }
    // Closing applies the folder times and permissions that libarchive puts off until the contents
    // are written, so its result counts as well. Here even a warning fails the unpacking.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return unpack_error(archive_text(out.get()));
    return {};
}

// The entries of an installed tree that are the application's, relative to its root: the
// folders that hold them, and the files and folders that are wholly its own. Index caches that
// the desktop's tools write beside the entries are derived from them alone; the program itself
// may add its log folder and the audio tool it installs when the system has none beside itself.
bool own_container(const std::string& rel) {
    static const std::vector<std::string> fixed{"bin", "lib", "share", "share/applications", "share/metainfo",
                                                "share/doc", "share/icons", "share/icons/hicolor"};
    if (std::find(fixed.begin(), fixed.end(), rel) != fixed.end()) return true;
    // share/icons/hicolor/<size> and share/icons/hicolor/<size>/apps
    constexpr std::string_view icons = "share/icons/hicolor/";
    if (!rel.starts_with(icons)) return false;
    const std::string rest = rel.substr(icons.size());
    const auto slash = rest.find('/');
    // "48x48" has no slash and passes, as does "48x48/apps". "48x48/mimetypes" and "48x48/apps/x"
    // fail, because everything from the first slash on must be "/apps".
    return slash == std::string::npos || rest.substr(slash) == "/apps";
}

bool own_entry(const std::string& rel) {
    static const std::vector<std::string> fixed{"bin/quorumlane",
                                                "bin/ffmpeg",
                                                "bin/logs",
                                                "lib/quorumlane",
                                                "share/quorumlane",
                                                "share/doc/quorumlane",
                                                "share/applications/com.quorumlane.app.desktop",
                                                "share/applications/mimeinfo.cache",
                                                "share/metainfo/com.quorumlane.app.metainfo.xml",
                                                "share/icons/hicolor/icon-theme.cache"};
    if (std::find(fixed.begin(), fixed.end(), rel) != fixed.end()) return true;
    // An icon of ours: share/icons/hicolor/<size>/apps/com.quorumlane.app.<format>
    const fs::path path(rel);
    // own_container() on the parent allows exactly one folder between hicolor and apps, and the
    // dot that ends the name prefix keeps out longer names that merely start alike.
    return rel.starts_with("share/icons/hicolor/") && path.parent_path().filename() == "apps" &&
           own_container(path.parent_path().string()) && path.filename().string().starts_with("com.quorumlane.app.");
}

void remove_quietly(const fs::path& p) {
    // A failure is only logged, so cleaning up does not replace the result or error the caller is
    // about to return.
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) log_warn(LOG_TARGET, "cannot remove '{}': {}", p.string(), ec.message());
}

}  // namespace

// Works on the path's text alone: "/opt/app/bin/quorumlane" gives "/opt/app". A bare file name
// gives an empty root, which check_install_root() refuses.
fs::path install_root_of(const fs::path& executable) { return executable.parent_path().parent_path(); }

Result<void> check_install_root(const fs::path& root) {
    std::error_code ec;
    if (root.empty() || !fs::is_regular_file(root / INSTALL_MARKER, ec))
        return Error{ErrorKind::Unsupported,
                     fmt::format("this copy was not installed by the installer ('{}' has no {}); install the update "
                                 "manually",
                                 root.string(), INSTALL_MARKER)};
    auto shared_tree = [&](const std::string& what) {
        return Error{ErrorKind::Unsupported,
                     fmt::format("'{}' is not a folder of the application's own: it also holds '{}'; install the "
                                 "update manually",
                                 root.string(), what)};
    };
    // Without options the walk does not enter linked folders, and a folder that may not be read is
    // an error instead of being skipped, so no unseen content is passed over.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("list '{}': {}", root.string(), ec.message())};
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return Error{ErrorKind::Io, fmt::format("list '{}': {}", root.string(), ec.message())};
        const std::string rel = it->path().lexically_relative(root).string();
        if (own_entry(rel)) {
            // What lies below an entry of the application's own is not examined. If the walk went
            // on into it, files such as those in lib/quorumlane would match no list and the root
            // would be refused.
            it.disable_recursion_pending();
            continue;
        }
        // A link is never followed into: it could lead anywhere.
        if (it->is_symlink(ec) || !it->is_directory(ec) || !own_container(rel)) return shared_tree(rel);
    }
    return {};
}

Result<fs::path> install_package(const fs::path& package, const fs::path& root, const UnpackLimits& limits) {
    // Runs before anything on disk is changed.
    if (auto ok = check_install_root(root); !ok) return ok.error();
    const fs::path staging = staging_of(root), replaced = replaced_of(root);
    // An interrupted earlier attempt may have left its half-unpacked files here, which would
    // otherwise mix with the new ones.
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directory(staging, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("create '{}': {}", staging.string(), ec.message())};

    // Used for the errors from here on, so that a failed update does not leave its staging folder
    // behind.
    auto fail = [&](Error e) -> Result<fs::path> {
        remove_quietly(staging);
        return e;
    };
    // The secure-symlinks option refuses to write through a link anywhere in the path, so links in
    // the staging folder's own path are resolved beforehand.
    if (auto unpacked = unpack(package, fs::canonical(staging, ec), limits); !unpacked) return fail(unpacked.error());
    // symlink_status() does not follow links, so the program must be a regular file itself and not
    // a link to one.
    if (!fs::is_regular_file(fs::symlink_status(staging / "bin" / "quorumlane", ec)))
        return fail(Error{ErrorKind::InvalidInput, "update package: no bin/quorumlane"});
    // The new tree is the application's own tree too.
    fs::create_directories((staging / INSTALL_MARKER).parent_path(), ec);
    // The marker comes from the current install and overwrites one in the package. Without it
    // check_install_root() would refuse the next update.
    if (!ec) fs::copy_file(root / INSTALL_MARKER, staging / INSTALL_MARKER, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(Error{ErrorKind::Io, fmt::format("mark '{}': {}", staging.string(), ec.message())});

    // A tree replaced by an earlier update that was never cleaned up makes room.
    remove_quietly(replaced);
    // Nothing exists at the root between this rename and the next. Programs running from the old
    // tree keep their open files, since a rename changes names only.
    fs::rename(root, replaced, ec);
    if (ec) return fail(Error{ErrorKind::Io, fmt::format("move '{}' aside: {}", root.string(), ec.message())});
    fs::rename(staging, root, ec);
    if (ec) {
        // The reason is saved and the way back uses its own error code, so the caller learns why
        // the update failed and not how the restoring went.
        const std::string why = ec.message();
        std::error_code back;
        fs::rename(replaced, root, back);
        if (back) log_error(LOG_TARGET, "cannot put '{}' back: {}", root.string(), back.message());
        return fail(Error{ErrorKind::Io, fmt::format("move the update into '{}': {}", root.string(), why)});
    }
    log_info(LOG_TARGET, "update installed into '{}'", root.string());
    return root / "bin" / "quorumlane";
}

void remove_previous_install(const fs::path& root) {
    std::error_code ec;
    // Also deletes the staging folder, so it must not run during install_package() on the same
    // root. symlink_status() makes a dangling link count as existing, so it is removed too.
    for (const auto& p : {replaced_of(root), staging_of(root)})
        if (fs::exists(fs::symlink_status(p, ec))) remove_quietly(p);
}

}  // namespace ql::platform::updater
