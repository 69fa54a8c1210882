/*
 * Writes one file in place under its own name, so a failure or crash midway can leave it empty or
 * cut short. The first error wins: a failed write skips the flush, yet the descriptor is still
 * closed before the result is returned.
 */
#include "platform_base/fs/durable_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform_base/fs/os_error.h"

namespace ql::platform_base::fs {
Result<void> write_file_durable(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return os_error("create", path, errno);
    Result<void> result;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            result = os_error("write", path, errno);
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (result && ::fsync(fd) != 0) result = os_error("sync", path, errno);
    // A close error is reported only when nothing failed before it.
    if (::close(fd) != 0 && result) result = os_error("close", path, errno);
    return result;
}

}  // namespace ql::platform_base::fs
