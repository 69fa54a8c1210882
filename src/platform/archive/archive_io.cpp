/*
 * Moves one archive entry's data from reader to writer block by block, stopping on cancel, error
 * or too many bytes.
 */
#include "platform/archive/archive_io.h"

#include <fmt/format.h>

namespace ql::platform {

std::string archive_text(archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "unknown archive error";
}

std::optional<std::string> copy_entry_data(archive* in, archive* out, std::uint64_t& written, std::uint64_t max_bytes,
                                           const runtime::CancelFlag* cancel) {
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        if (cancel && cancel->is_cancelled()) return std::string("cancelled");
        const int d = archive_read_data_block(in, &buf, &size, &offset);
        if (d == ARCHIVE_EOF) return std::nullopt;
        // Codes below ARCHIVE_WARN are failures; a mere warning lets the copy go on.
        if (d < ARCHIVE_WARN) return archive_text(in);
        written += size;
        // Checked before the write: with 90 of 100 bytes used, a 20-byte block fails unwritten,
        // leaving written at 110.
        if (written > max_bytes) return fmt::format("more than {} bytes unpacked", max_bytes);
        if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) return archive_text(out);
    }
}

}  // namespace ql::platform
