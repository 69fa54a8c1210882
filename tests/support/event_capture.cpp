/*
 * Stores delivered events in arrival order under one mutex and wakes waiting threads after each
 * delivery. The queries return copies, so a caller can inspect them while other threads keep
 * delivering.
 */
#include "event_capture.h"

namespace ql::test {

nlohmann::ordered_json EventCapture::Event::json() const {
    return nlohmann::ordered_json::parse(payload);
}

void EventCapture::deliver(std::string_view event, const std::string& payload_json) {
    {
        std::lock_guard lock(m_);
        events_.push_back({std::string(event), payload_json});
    }
    cv_.notify_all();
}

std::vector<EventCapture::Event> EventCapture::events() const {
    std::lock_guard lock(m_);
    return events_;
}

std::vector<EventCapture::Event> EventCapture::events_named(std::string_view name) const {
    std::lock_guard lock(m_);
    std::vector<Event> out;
    for (const auto& e : events_) {
        if (e.name == name) out.push_back(e);
    }
    return out;
}

std::vector<std::string> EventCapture::names() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
}

std::size_t EventCapture::count(std::string_view name) const {
    // Takes no lock here: events_named locks the mutex itself, and it is not recursive.
    return events_named(name).size();
}

void EventCapture::clear() {
    std::lock_guard lock(m_);
    events_.clear();
}

std::optional<std::string> EventCapture::wait_for(std::string_view name,
                                                  std::chrono::milliseconds timeout,
                                                  std::size_t nth) const {
    std::unique_lock lock(m_);
    std::optional<std::string> found;
    // Each wake-up rescans from the first stored event, so those delivered before the call count
    // as well. With a, b, a stored, nth = 2 for "a" matches the third entry at once. A clear()
    // starts the counting over.
    cv_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& e : events_) {
            if (e.name == name && ++seen == nth) {
                found = e.payload;
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace ql::test
