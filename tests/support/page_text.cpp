/*
 * Parses one text into a flat list of messages, splitting a record that groups several payloads
 * into one message per payload, in their order.
 */
#include "support/page_text.h"

namespace ql::test {

std::vector<nlohmann::json> page_text_messages(std::string_view text) {
    using nlohmann::json;
    json parsed = json::parse(text);
    if (!parsed.is_array()) parsed = json::array({std::move(parsed)});
    std::vector<json> out;
    for (auto& m : parsed) {
        if (!m.is_object() || !m.contains("payloads")) {
            out.push_back(std::move(m));
            continue;
        }
        // Callback, event and id are repeated for each payload; an empty group yields no message.
        for (auto& payload : m["payloads"])
            out.push_back(json{{"callback", m["callback"]},
                               {"record", {{"event", m["record"]["event"]}, {"id", m["record"]["id"]}, {"payload", std::move(payload)}}}});
    }
    return out;
}

}  // namespace ql::test
