#pragma once
// Optional texts in log lines: None, or Some("…") with '"', '\' and control characters
// escaped by a backslash.

#include <optional>
#include <string>

namespace ql::history {

std::string debug_form(const std::optional<std::string>& value);

}  // namespace ql::history
