#pragma once
// The pages' console output, written into the application log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/result.h"

namespace ql::app {

// Log level of a page's level word: "trace", "debug", "warn", "error" in any letter case;
// anything else is Info.
log::Level frontend_log_level(std::string_view level);

// Page text made safe for a one-line log record: control characters (CR, LF, tab, the
// other C0 and C1 codes, DEL) and the Unicode line and paragraph separators become escapes
// such as "\n" and "\u{1b}", and a backslash is doubled so escapes stay unambiguous.
std::string escape_log_text(std::string_view text);

// "[file:line] message" (or "[file] message", or the message alone), escaped, at the
// level's log level under the target "app_lib".
Result<void> frontend_log(const std::string& level, const std::string& message,
                          const std::optional<std::string>& file, std::optional<std::uint32_t> line);

}  // namespace ql::app
