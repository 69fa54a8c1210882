/*
 * Creates meeting folders and checks the ones that callers name. A meeting name is first cleaned
 * into a single path component, then joined with a time stamp and claimed by creating the
 * directory itself, so the file system decides who gets a name. The check goes the other way: it
 * resolves a given path and accepts it only as a direct child of the recordings folder.
 */
#include "recording_files/meeting_folder.h"

#include <system_error>

#include <fmt/format.h>

#include "common/log.h"
#include "common/time_format.h"

namespace ql::recording_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::audio_processing";
namespace fs = std::filesystem;

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at i; malformed bytes are taken one at a time as themselves.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE4 >> 4 is 0xE, so three bytes. A stray continuation byte
    // such as 0x80 matches no pattern and counts as one.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    // U+FFFD is neither replaced nor white, so the sanitizer copies such a byte through unchanged.
    if (len == 1) return {b < 0x80 ? b : 0xFFFD, 1};
    // Keeps the payload bits of the lead byte: for len 3 the mask is 0xFF >> 4 = 0x0F.
    char32_t c = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, len};
}

bool replaced(char32_t c) {
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
            return true;
        default:
            return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

Result<void> make_dir(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("create folder '{}': {}", p.string(), ec.message())};
    return {};
}

// Creates exactly this folder; false when something is already there.
Result<bool> claim(const fs::path& p) {
    std::error_code ec;
    if (fs::create_directory(p, ec)) return true;
    // The status of the link itself is asked for, so a dangling link also counts as taken instead
    // of as an error.
    if (fs::exists(fs::symlink_status(p))) return false;
    return Error{ErrorKind::Io, fmt::format("create folder '{}': {}", p.string(), ec ? ec.message() : "failed")};
}

}  // namespace

std::string sanitize_folder_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // Replacing runs before trimming, so a leading tab has become "_" by then and stays: a tab
    // followed by "A" gives "_A", while a leading space is dropped.
    for (std::size_t i = 0; i < name.size();) {
        auto [c, len] = decode(name, i);
        if (replaced(c)) out += '_';
        else out.append(name, i, len);
        i += len;
    }
    std::size_t from = 0;
    while (from < out.size()) {
        auto [c, len] = decode(out, from);
        if (!is_white(c)) break;
        from += len;
    }
    // Ends just past the last character that is not white. For " a b " from is 1 and to is 4,
    // which leaves "a b"; a name of white space only keeps to equal to from and gives an empty
    // string.
    std::size_t to = from;
    for (std::size_t i = from; i < out.size();) {
        auto [c, len] = decode(out, i);
        i += len;
        if (!is_white(c)) to = i;
    }
    return out.substr(from, to - from);
}

Result<fs::path> create_meeting_folder(const fs::path& recordings_dir, std::string_view meeting_name,
                                        bool with_checkpoints) {
    const std::string stamp = time::format_local(time::now(), "%Y-%m-%d_%H-%M-%S");
    const std::string name = sanitize_folder_name(meeting_name);
    // Has to come before claim, which creates one level only and fails without the parent.
    if (auto ok = make_dir(recordings_dir); !ok) return std::move(ok).error();

    fs::path folder = recordings_dir / fmt::format("{}_{}", name, stamp);
    auto first = claim(folder);
    if (!first) return std::move(first).error();
    if (!*first) {
        // Taken: the millisecond form, moving on to the next free millisecond value.
        const auto ms = static_cast<unsigned>(time::unix_millis_now() % 1000);
        bool got = false;
        // The modulo wraps, so each of the 1000 suffixes is tried once: from 998 it goes 998, 999,
        // 000, 001.
        for (unsigned k = 0; k < 1000 && !got; ++k) {
            folder = recordings_dir / fmt::format("{}_{}-{:03}", name, stamp, (ms + k) % 1000);
            auto r = claim(folder);
            if (!r) return std::move(r).error();
            got = *r;
        }
        if (!got) return Error{ErrorKind::Io, fmt::format("create folder '{}': every name is taken", folder.string())};
    }

    if (with_checkpoints) {
        if (auto ok = make_dir(folder / CHECKPOINTS_DIR); !ok) return std::move(ok).error();
        log_info(LOG_TARGET, "Created meeting folder with checkpoints: {}", folder.string());
    } else {
        log_info(LOG_TARGET, "Created meeting folder without checkpoints: {}", folder.string());
    }
    return folder;
}

Result<fs::path> meeting_folder_in(const fs::path& folder, const fs::path& recordings_dir) {
    auto refuse = [&] {
        return Error{ErrorKind::InvalidInput,
                     fmt::format("not a meeting folder of the recordings folder: '{}'", folder.string())};
    };
    std::error_code ec;
    // A trailing separator names the same folder.
    const fs::path named = folder.has_filename() ? folder : folder.parent_path();
    // The link test must come before canonical, which follows links and would make a linked folder
    // look like a real one.
    if (named.empty() || fs::symlink_status(named, ec).type() != fs::file_type::directory) return refuse();
    const auto canon = fs::canonical(named, ec);
    if (ec) return refuse();
    const auto root = fs::canonical(recordings_dir, ec);
    // Both sides are resolved, so ".." or links higher up in either path do not matter. The
    // recordings folder itself and anything nested deeper are refused.
    if (ec || canon.parent_path() != root) return refuse();
    return canon;
}

}  // namespace ql::recording_files
