/*
 * Decides whether files offered for import can be the catalogue model they are meant to be, by
 * their first bytes and their size. Archives are checked before unpacking with
 * check_import_archive, folders with check_import_files and a single GGUF file with
 * check_import_gguf. Headers are tested before sizes, so a file of the wrong format is reported as
 * that and not as a size mismatch. The checks only read, and the first failure is returned.
 */
#include "model_download/import_checks.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "shared/text_utils.h"

namespace ql::model_download {
namespace {

namespace fs = std::filesystem;

// Pairs a file name ending with the bytes such a file must start with. The length of head also
// sets how many bytes are read for the comparison.
struct ArchiveMagic {
    std::string_view ending;  // of the lowered file name
    std::string_view head;
};
constexpr ArchiveMagic ARCHIVE_MAGICS[] = {
    {".tar.bz2", "BZh"},
    {".tar.gz", "\x1f\x8b"},
    {".tgz", "\x1f\x8b"},
    {".zip", "PK\x03\x04"},
};

// An ONNX model is a protobuf ModelProto whose first field is its IR version: the tag of
// field 1 as a varint, then a small version number.
constexpr unsigned char ONNX_IR_VERSION_TAG = 0x08;

// Changes ASCII letters only and leaves the bytes of other characters alone, so "Model.TAR.BZ2"
// matches the ending ".tar.bz2".
std::string lowered_file_name(const fs::path& p) {
    std::string name = shared::utf8_lossy(p.filename().string());
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return name;
}

// The first `n` bytes of a file, fewer when it is shorter.
Result<std::string> read_file_head(const fs::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{ErrorKind::Io, fmt::format("Failed to open file: {}", std::strerror(errno))};
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    // Cut to what was really read. An empty file gives an empty string and no error, so callers
    // must check the length or compare the whole string.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

Result<std::uint64_t> import_file_bytes(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to open file: {}", ec.message())};
    return static_cast<std::uint64_t>(size);
}

Result<void> check_import_floor(const ModelSpec& spec, std::uint64_t actual) {
    const std::uint64_t floor = import_size_floor(spec);
    // A floor of 0, for an entry without a size, lets any file pass.
    if (actual >= floor) return {};
    return Error{ErrorKind::InvalidInput,
                 fmt::format("导入的文件太小，不是该模型：至少应有 {} 字节，实际只有 {} 字节", floor, actual)};
}

// An exact size of 1000 refuses both 999 and 1001, while an approximate 1000 accepts anything from
// 250 up.
Result<void> check_import_size(const ModelSpec& spec, std::uint64_t actual) {
    if (spec.size_bytes == 0 || !spec.size_exact) return check_import_floor(spec, actual);
    if (actual == spec.size_bytes) return {};
    return Error{ErrorKind::InvalidInput,
                 fmt::format("导入的文件大小与该模型不符：应为 {} 字节，实际为 {} 字节", spec.size_bytes, actual)};
}

Result<void> check_onnx_header(const fs::path& file) {
    auto head = read_file_head(file, 2);
    if (!head) return std::move(head).error();
    // The length is tested first, so a file of one byte or none is refused before its bytes are
    // indexed.
    const bool ok = head->size() == 2 && static_cast<unsigned char>((*head)[0]) == ONNX_IR_VERSION_TAG &&
                    (*head)[1] > 0;  // a one-byte varint: 1 to 127
    if (ok) return {};
    return Error{ErrorKind::InvalidInput,
                 fmt::format("{} 不是有效的 ONNX 模型（文件头校验失败）", shared::utf8_lossy(file.filename().string()))};
}

}  // namespace

// An approximate size of 400 gives a floor of 100.
std::uint64_t import_size_floor(const ModelSpec& spec) {
    return spec.size_exact ? spec.size_bytes : spec.size_bytes / IMPORT_SIZE_FLOOR_DIVISOR;
}

Result<void> check_import_archive(const ModelSpec& spec, const fs::path& archive) {
    const std::string name = lowered_file_name(archive);
    for (const auto& magic : ARCHIVE_MAGICS) {
        // A name with none of these endings leaves the loop and passes without the file being
        // opened.
        if (!name.ends_with(magic.ending)) continue;
        auto head = read_file_head(archive, magic.head.size());
        if (!head) return std::move(head).error();
        if (*head != magic.head)
            return Error{ErrorKind::InvalidInput,
                         fmt::format("所选文件不是有效的 {} 压缩包（文件头校验失败）", magic.ending)};
        auto size = import_file_bytes(archive);
        if (!size) return std::move(size).error();
        // The archive holds the files: its size never matches a file's exactly.
        return check_import_floor(spec, *size);
    }
    return {};
}

// Sizes are added up and judged once at the end, since the entry lists one size for the whole
// model: files of 300 and 150 bytes count as 450. Files outside the required list are ignored.
Result<void> check_import_files(const ModelSpec& spec, const fs::path& dir) {
    std::uint64_t total = 0;
    for (const auto& name : spec.required_files) {
        const fs::path file = dir / name;
        if (name.ends_with(".onnx")) {
            if (auto r = check_onnx_header(file); !r) return r;
        } else if (name.ends_with(".gguf")) {
            if (auto r = validate_gguf_file(file); !r) return r;
        }
        // Files that are neither ONNX nor GGUF get no header check, so this is where a missing one
        // is noticed.
        auto size = import_file_bytes(file);
        if (!size) return std::move(size).error();
        total += *size;
    }
    return check_import_size(spec, total);
}

// Takes the picked file under whatever name it has, unlike check_import_files, which looks files
// up by their required names.
Result<void> check_import_gguf(const ModelSpec& spec, const fs::path& file) {
    if (auto r = validate_gguf_file(file); !r) return r;
    auto size = import_file_bytes(file);
    if (!size) return std::move(size).error();
    return check_import_size(spec, *size);
}

}  // namespace ql::model_download
