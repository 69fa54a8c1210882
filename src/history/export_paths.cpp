/*
 * Makes a file-name stem from a title and picks the export folder. The order of the clean-up
 * matters: characters are replaced or dropped first, then the ends are trimmed, the length is cut
 * and the ends trimmed again, and the device names are tested last, on the final text.
 */
#include "history/export_paths.h"

#include <string_view>

#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "history/unicode_text.h"

namespace ql::history {
namespace {

// Counted in characters, not bytes: 80 Chinese characters of three bytes each take 240 bytes.
constexpr std::size_t MAX_NAME_CHARS = 80;
constexpr std::string_view RESERVED_CHARS = "\"*/:<>?\\|";
constexpr std::string_view DEVICE_NAMES[] = {"CON", "PRN", "AUX", "NUL"};

// White space off both ends, then every "." and " " off the end.
std::string_view tidy_ends(std::string_view name) {
    name = trim_white_space(name);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    return name;
}

std::string_view export_name_prefix(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    // Steps over whole characters, so the cut cannot fall inside a multi-byte sequence.
    for (std::size_t n = 0; n < count && at < text.size(); ++n) at += utf8_char_at(text, at).bytes.size();
    return text.substr(0, at);
}

bool is_device_name(std::string_view name) {
    // Windows reserves these names with an extension too, so the part before the first dot
    // decides: "con.txt" and "Com1" match, "COM0" and "COM10" do not.
    std::string stem(trim_white_space(name.substr(0, name.find('.'))));
    for (auto& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (auto d : DEVICE_NAMES)
        if (stem == d) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// Zero-width non-joiner and joiner: needed to spell words of some scripts and emoji.
bool is_word_joiner(int cp) { return cp == 0x200C || cp == 0x200D; }

}  // namespace

std::string sanitize_file_name(std::string_view title) {
    std::string replaced;
    replaced.reserve(title.size());
    for (std::size_t at = 0; at < title.size();) {
        const auto ch = utf8_char_at(title, at);
        at += ch.bytes.size();
        // The range is tested before the cast, or U+012A would narrow to 0x2A and pass for "*".
        const bool reserved = ch.cp >= 0 && ch.cp < 0x80 && RESERVED_CHARS.find(static_cast<char>(ch.cp)) != std::string_view::npos;
        if (reserved || is_control(ch.cp)) replaced += '_';
        else if (is_format(ch.cp) && !is_word_joiner(ch.cp)) continue;  // can disguise the extension
        else replaced += ch.bytes;
    }
    std::string_view name = tidy_ends(replaced);
    // The cut can expose a blank or dot that stood in the middle, hence the second trim.
    if (!name.empty()) name = tidy_ends(export_name_prefix(name, MAX_NAME_CHARS));
    if (name.empty()) return "recording";
    std::string out(name);
    if (is_device_name(out)) out.insert(0, "_");
    return out;
}

// The chosen text is returned untrimmed. A storage error ends the search and does not move on to
// `fallback_dir`.
Result<std::string> resolve_export_dir(const database::ConnectionPool& pool, const std::optional<std::string>& output_dir,
                                       const std::optional<std::string>& fallback_dir) {
    if (output_dir && !is_blank(*output_dir)) return *output_dir;
    auto setting = database::SettingRepository::get(pool, database::settings_keys::EXPORT_DEFAULT_DIR);
    if (!setting) return Error{ErrorKind::Database, setting.error().message};
    if (*setting && !is_blank(**setting)) return **setting;
    if (fallback_dir && !is_blank(*fallback_dir)) return *fallback_dir;
    return Error{ErrorKind::NotFound, "No export directory available: set one in Settings or pass output_dir"};
}

}  // namespace ql::history
