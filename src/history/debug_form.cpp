/*
 * Builds the quoted form byte by byte, so UTF-8 text beyond ASCII passes through whole while
 * quotes, backslashes and control bytes are escaped.
 */
#include "history/debug_form.h"

#include <fmt/format.h>

namespace ql::history {

std::string debug_form(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    for (char c : *value) {
        // Where char is signed, a byte such as 0xE4 is negative and would pass the < 0x20 test.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7f) out += fmt::format("\\u{{{:x}}}", u);
                else out += c;
        }
    }
    out += "\")";
    return out;
}

}  // namespace ql::history
