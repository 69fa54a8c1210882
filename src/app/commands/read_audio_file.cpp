#include "app/commands/read_audio_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ql::app {
namespace {

Error read_error(std::string_view reason) {
    return Error{ErrorKind::Io, fmt::format("Failed to read audio file: {}", reason)};
}

std::string system_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

Result<std::vector<std::uint8_t>> read_audio_file(const std::string& file_path, std::uintmax_t max_bytes) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(file_path.c_str(), "rb"));
    if (!file) return read_error(system_text(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        if (n > 0) {
            // Checked while reading, so a file that grows meanwhile is still refused.
            if (bytes.size() + n > max_bytes) {
                return read_error(fmt::format("the file is larger than {} bytes", max_bytes));
            }
            bytes.insert(bytes.end(), buf, buf + n);
        }
        if (n < sizeof buf) {
            if (std::ferror(file.get())) return read_error(system_text(errno != 0 ? errno : EIO));
            break;
        }
    }
    return bytes;
}

}  // namespace ql::app
