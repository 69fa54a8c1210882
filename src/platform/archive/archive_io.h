#pragma once
// The libarchive pieces every unpacker here shares: owning handles, the error text and the
// bounded copy of one entry's data.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <archive.h>

#include "runtime/cancel_flag.h"

namespace ql::platform {

struct ArchiveReadFree {
    void operator()(archive* a) const noexcept { archive_read_free(a); }
};
struct ArchiveWriteFree {
    void operator()(archive* a) const noexcept { archive_write_free(a); }
};
using ArchiveReadPtr = std::unique_ptr<archive, ArchiveReadFree>;
using ArchiveWritePtr = std::unique_ptr<archive, ArchiveWriteFree>;

std::string archive_text(archive* a);

// Copies the current entry's data from `in` to `out`, counting into `written`. Returns the
// failure's text (a read or write error, more than `max_bytes` in all, or "cancelled" once
// `cancel` is set, checked between blocks), or nothing.
std::optional<std::string> copy_entry_data(archive* in, archive* out, std::uint64_t& written, std::uint64_t max_bytes,
                                           const runtime::CancelFlag* cancel = nullptr);

}  // namespace ql::platform
