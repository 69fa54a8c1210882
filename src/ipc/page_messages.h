#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace ql::ipc {

// Messages that piled up for one page as one message text: a JSON array of them, in order
// (the page's receive() takes either form). One message stays as it is.
inline std::string join_page_messages(const std::vector<std::string>& messages) {
    if (messages.size() == 1) return messages.front();
    std::size_t size = messages.size() + 1;
    for (const auto& m : messages) size += m.size();
    std::string text;
    text.reserve(size);
    text += '[';
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) text += ',';
        text += messages[i];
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
