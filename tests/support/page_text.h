#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::test {

// The messages of one text a host sends a page, read as the page reads them: one message or an
// array of them, where a listener's events in a row come as one group of payloads.
std::vector<nlohmann::json> page_text_messages(std::string_view text);

}  // namespace ql::test
