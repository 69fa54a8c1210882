/*
 * Finds out whether a folder takes new files by creating, filling and removing one.
 * probe_folder_writable passes on the system's error text, while folder_write_refusal sorts the
 * errno into a WriteRefusal. Both build a name from the process id and a random number, open it
 * exclusively, and unlink it even when the writing failed.
 */
#include "platform_base/fs/write_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>

#include <fmt/format.h>

namespace ql::platform_base::fs {

Result<void> probe_folder_writable(const std::filesystem::path& folder, std::string_view prefix,
                                   std::string_view content) {
    std::random_device entropy;
    const auto name = fmt::format("{}.{}.{:08x}", prefix, static_cast<long>(::getpid()), entropy());
    const auto path = folder / name;
    // O_EXCL makes a taken name fail instead of opening that file, which matters because the probe
    // is unlinked afterwards.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error{ErrorKind::Io, std::strerror(errno)};
    Result<void> outcome;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            outcome = Error{ErrorKind::Io, std::strerror(errno)};
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && outcome) outcome = Error{ErrorKind::Io, std::strerror(errno)};
    (void)::unlink(path.c_str());
    return outcome;
}

WriteRefusal folder_write_refusal(const std::filesystem::path& folder, std::size_t bytes) {
    std::random_device entropy;
    const auto path = folder / fmt::format(".write-check.{}.{:08x}", static_cast<long>(::getpid()), entropy());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        // A block of at most 65536 zero bytes is reused, so a large probe needs little memory:
        // 150000 bytes go out as 65536, 65536 and 18928 when each write is complete.
        const std::string zeros(std::min<std::size_t>(bytes, 1 << 16), '\0');
        for (std::size_t done = 0; done < bytes && err == 0;) {
            const ssize_t n = ::write(fd, zeros.data(), std::min(zeros.size(), bytes - done));
            // An interrupted write changes neither err nor done, so the loop tries again.
            if (n < 0 && errno != EINTR) err = errno;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0 && err == 0) err = errno;
        (void)::unlink(path.c_str());
    }
    switch (err) {
        case 0: return WriteRefusal::None;
        case ENOSPC:
        case EDQUOT: return WriteRefusal::NoSpace;
        case EACCES:
        case EPERM:
        case EROFS: return WriteRefusal::Permission;
        default: return WriteRefusal::Other;
    }
}

}  // namespace ql::platform_base::fs
