/*
 * Writes a page's console message into the application log as a single record. The level word
 * picks the log level, the optional file and line become a prefix, and prefix and message are
 * escaped together before logging. Escaping keeps page text from starting a new log line.
 */
#include "app/commands/frontend_log.h"

#include <fmt/format.h>

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

// `word` must already be lower case: only `text` is folded.
bool equals_lower(std::string_view text, std::string_view word) {
    // Only ASCII letters can lower-case into these words, so ASCII folding decides as a
    // full Unicode lower-casing would.
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

log::Level frontend_log_level(std::string_view level) {
    if (equals_lower(level, "trace")) return log::Level::Trace;
    if (equals_lower(level, "debug")) return log::Level::Debug;
    if (equals_lower(level, "warn")) return log::Level::Warn;
    if (equals_lower(level, "error")) return log::Level::Error;
    // An unknown or empty level word is logged as Info, so the message is not lost.
    return log::Level::Info;
}

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Taken as unsigned because plain char may be signed; bytes from 0x80 up would then be
        // negative and pass the "below 0x20" test.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\\': out += "\\\\"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
            continue;
        }
        // C1 controls (U+0080–U+009F) are C2 80–C2 9F; U+2028/U+2029 are E2 80 A8/A9.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", d);
                ++i;
                continue;
            }
        }
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto e = static_cast<unsigned char>(text[i + 2]);
            if (e == 0xA8 || e == 0xA9) {
                out += e == 0xA8 ? "\\u{2028}" : "\\u{2029}";
                i += 2;
                continue;
            }
        }
        // Other bytes are copied as they are, including the rest of multi-byte characters and a
        // sequence cut off at the end of the text.
        out += static_cast<char>(c);
    }
    return out;
}

Result<void> frontend_log(const std::string& level, const std::string& message,
                          const std::optional<std::string>& file, std::optional<std::uint32_t> line) {
    std::string prefix;
    // A line number without a file is dropped.
    if (file && line) {
        prefix = fmt::format("[{}:{}] ", *file, *line);
    } else if (file) {
        prefix = fmt::format("[{}] ", *file);
    }
    // The prefix is escaped as well, since the file name also comes from the page.
    const std::string text = escape_log_text(prefix + message);
    switch (frontend_log_level(level)) {
        // The text is passed as an argument to "{}", so braces in it are not read as format
        // fields.
        case log::Level::Error: log_error(LOG_TARGET, "{}", text); break;
        case log::Level::Warn: log_warn(LOG_TARGET, "{}", text); break;
        case log::Level::Info: log_info(LOG_TARGET, "{}", text); break;
        case log::Level::Debug: log_debug(LOG_TARGET, "{}", text); break;
        case log::Level::Trace: log_trace(LOG_TARGET, "{}", text); break;
    }
    return {};
}

}  // namespace ql::app
