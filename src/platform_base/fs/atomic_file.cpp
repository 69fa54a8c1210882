/*
 * Puts whole files in place by way of a temporary file in the target's folder, and reads files
 * only after checking what was opened. The writers share write_temp, which leaves a finished,
 * closed temporary file or an error; the file then gets the target's name, either over an old file
 * or only if the name is free. The sync flag decides whether the data is flushed before that step,
 * and the durable variants flush the folder after it. Failures come back as a Result, mostly built
 * from errno.
 */
#include "platform_base/fs/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform_base/fs/os_error.h"

namespace ql::platform_base::fs {
namespace {

// Owns one descriptor, with -1 for none, and closes it on every way out. The destructor drops the
// result of close, so code that needs it calls release() and closes by itself. A copy would close
// the same number twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

Result<void> write_all(int fd, std::string_view data, const std::filesystem::path& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("write", path, errno);
        }
        // One call may take fewer bytes than offered: if 4 of 10 are taken, the next round offers
        // the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Creates "<dir>/.<name>.XXXXXX.tmp" under a name no other writer holds, so concurrent
// writers of one target never share (and truncate) one temporary file. Without `sync` the
// bytes are left to the page cache.
Result<void> write_temp(std::string& tmp, const std::filesystem::path& target, std::string_view data, unsigned mode,
                        bool sync) {
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX.tmp";
    // Same folder as the target, because a rename cannot cross file systems. For a/conf.json the
    // template is a/.conf.json.XXXXXX.tmp.
    tmp = (target.parent_path() / name).string();
    // 4 is the length of .tmp, which mkostemps must skip to find the X characters; it writes the
    // chosen name back into tmp.
    Fd f{::mkostemps(tmp.data(), 4, O_CLOEXEC)};
    if (f.fd < 0) {
        const int err = errno;
        // An empty tmp tells the caller there is no file to unlink; on later failures it holds the
        // name to remove.
        tmp.clear();
        return os_error("create", target.parent_path() / name, err);
    }
    // mkostemps creates the file with mode 0600, and fchmod sets the wanted bits without applying
    // the umask.
    if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) return os_error("chmod", tmp, errno);
    if (auto r = write_all(f.fd, data, tmp); !r) return r;
    // Flushed before the rename, or a crash could leave the new name on data that never reached
    // the disk.
    if (sync && ::fsync(f.fd) != 0) return os_error("sync", tmp, errno);
    // Some file systems report a delayed write error only at close; release() keeps the destructor
    // from closing again.
    if (::close(f.release()) != 0) return os_error("close", tmp, errno);
    return {};
}

Result<void> write_and_rename(const std::filesystem::path& target, std::string_view data, unsigned mode, bool sync) {
    std::string tmp;
    if (auto r = write_temp(tmp, target, data, mode, sync); !r) {
        if (!tmp.empty()) ::unlink(tmp.c_str());
        return r;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        // Saved before unlink, which may overwrite errno.
        const int err = errno;
        ::unlink(tmp.c_str());
        return os_error("replace", target, err);
    }
    return {};
}

void sync_folder_of(const std::filesystem::path& target) {
    auto dir = target.parent_path();
    // A bare name such as conf.json has an empty parent path and means the current folder.
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               unsigned mode) {
    if (auto r = write_and_rename(target, data, mode, true); !r) return r;
    // Make the rename itself durable; a failure here leaves a complete file either way.
    sync_folder_of(target);
    return {};
}

Result<bool> write_file_if_absent(const std::filesystem::path& target, std::string_view data, unsigned mode) {
    std::string tmp;
    if (auto r = write_temp(tmp, target, data, mode, true); !r) {
        if (!tmp.empty()) ::unlink(tmp.c_str());
        return r.error();
    }
    // A taken name gives EEXIST from this rename as well as from the link below, so both routes
    // share the checks on err.
    int err = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOSYS) {  // a file system without the flag: a hard link never replaces either
        err = ::link(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
        ::unlink(tmp.c_str());  // linked or not, the temporary name goes
    } else if (err != 0) {
        ::unlink(tmp.c_str());
    }
    if (err == EEXIST) return false;
    if (err != 0) return os_error("create", target, err);
    sync_folder_of(target);
    return true;
}

Result<void> replace_file_unsynced(const std::filesystem::path& target, std::string_view data, unsigned mode) {
    return write_and_rename(target, data, mode, false);
}

Result<void> sync_file_and_folder(const std::filesystem::path& target) {
    Fd f{::open(target.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return os_error("open", target, errno);
    if (::fsync(f.fd) != 0) return os_error("sync", target, errno);
    sync_folder_of(target);
    return {};
}

Result<void> require_regular_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) return os_error("open", path, errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return os_error("stat", path, errno);
    if (!S_ISREG(st.st_mode))
        return Error{ErrorKind::InvalidInput, fmt::format("not a regular file: '{}'", path.string())};
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Non-blocking, so a FIFO without a writer cannot hold the open; the type is checked on
    // what was opened, so nothing can be swapped in between.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) return os_error("open", path, errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return os_error("stat", path, errno);
    if (!S_ISREG(st.st_mode))
        return Error{ErrorKind::InvalidInput, fmt::format("read '{}': not a regular file", path.string())};
    // Refuses a large file before memory is reserved; one of exactly max_bytes passes.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return Error{ErrorKind::InvalidInput, fmt::format("read '{}': larger than {} bytes", path.string(), max_bytes)};
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("read", path, errno);
        }
        if (n == 0) break;
        // A file that grows while it is read stays bounded too.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes)
            return Error{ErrorKind::InvalidInput, fmt::format("read '{}': larger than {} bytes", path.string(), max_bytes)};
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace ql::platform_base::fs
