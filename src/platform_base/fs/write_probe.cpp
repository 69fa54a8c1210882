#include "platform_base/fs/write_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace ql::platform_base::fs {

Result<void> probe_folder_writable(const std::filesystem::path& folder, std::string_view prefix,
                                   std::string_view content) {
    std::random_device entropy;
    const auto name = fmt::format("{}.{}.{:08x}", prefix, static_cast<long>(::getpid()), entropy());
    const auto path = folder / name;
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

}  // namespace ql::platform_base::fs
