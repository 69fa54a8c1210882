#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace ql::ipc {

// The part of an event message before its payload, as the router writes it:
// {"callback":N,"record":{"event":E,"id":K,"payload":P}}. Empty for any other message.
inline std::string_view event_message_head(std::string_view message) {
    constexpr std::string_view start = R"({"callback":)";
    constexpr std::string_view key = R"(,"payload":)";
    if (!message.starts_with(start) || !message.ends_with("}}")) return {};
    // Event names hold no quote, so the first key is the record's own.
    auto at = message.find(key);
    if (at == std::string_view::npos || at + key.size() + 2 >= message.size()) return {};
    return message.substr(0, at + key.size());
}

// Messages that piled up for one page as one message text: a JSON array of them, in order
// (the page's receive() takes either form). One message stays as it is. Events in a row for
// the same listener go as one group, {"callback":N,"record":{"event":E,"id":K},"payloads":[…]},
// which the page hands on as one message per payload: a stream of small events then costs the
// page its payloads' bytes, not the envelope's again for each.
inline std::string join_page_messages(const std::vector<std::string>& messages) {
    if (messages.size() == 1) return messages.front();
    std::size_t size = messages.size() + 1;
    for (const auto& m : messages) size += m.size();
    std::string text;
    text.reserve(size);
    text += '[';
    for (std::size_t i = 0; i < messages.size();) {
        if (i > 0) text += ',';
        const std::string_view head = event_message_head(messages[i]);
        std::size_t end = i + 1;
        if (!head.empty())
            while (end < messages.size() && event_message_head(messages[end]) == head) ++end;
        if (end - i == 1) {
            text += messages[i];
        } else {
            constexpr std::string_view key = R"(,"payload":)";
            text.append(head.substr(0, head.size() - key.size()));
            text += R"(},"payloads":[)";
            for (std::size_t j = i; j < end; ++j) {
                if (j > i) text += ',';
                const std::string_view m = messages[j];
                text.append(m.substr(head.size(), m.size() - head.size() - 2));
            }
            text += "]}";
        }
        i = end;
    }
    text += ']';
    return text;
}

// A reply to a page call ({"id":…}); anything else a host sends a page is an event record.
inline bool is_page_reply(std::string_view message) { return message.starts_with("{\"id\":"); }

// Events that follow a delivery closely wait until one display frame after it and go together:
// a burst then costs the page about one delivery per frame, and an event after a quiet spell
// is not held at all. A reply never waits (it takes the events before it along).
inline constexpr std::chrono::milliseconds EVENT_FRAME{16};

// When the messages waiting now may go, given when the last delivery went.
template <class TimePoint>
TimePoint page_delivery_due(bool reply_waiting, TimePoint last_delivery, TimePoint now) {
    if (reply_waiting) return now;
    return std::max(now, last_delivery + EVENT_FRAME);
}

// Level meter events (`audio-levels`, 20 a second) feed meters a page redraws at the rate the
// eye reads them. When only they wait, they wait until METER_FRAME after the last delivery, so
// they go two at a time and a recording costs the page half the deliveries; anything else that
// waits takes them along at its own time. None is dropped or changed.
inline constexpr std::chrono::milliseconds METER_FRAME{100};

inline bool is_meter_event(std::string_view message) {
    return message.substr(0, 64).find(R"("record":{"event":"audio-levels")") != std::string_view::npos;
}

template <class TimePoint>
TimePoint page_delivery_due(bool reply_waiting, bool meters_only, TimePoint last_delivery, TimePoint now) {
    if (reply_waiting || !meters_only) return page_delivery_due(reply_waiting, last_delivery, now);
    return std::max(now, last_delivery + METER_FRAME);
}

}  // namespace ql::ipc
