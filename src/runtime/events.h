#pragma once
// Events from the native side. emit() delivers to every native listener of the name (on the
// emitting thread, in registration order) and then to every window sink (in the order they
// were added). The payload is turned into text once, with ql::json::dump, so listeners and
// pages see the same bytes.
//
// Listeners and sinks are called without any lock held: they may listen, unlisten and emit
// themselves. A listener added or removed during an emit takes effect from the next emit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ql::runtime {

using ListenerId = std::uint64_t;

// A window (or the test transport) that receives events for its pages.
class EventSink {
public:
    virtual ~EventSink() = default;
    // payload_json: the payload's JSON text (compact).
    virtual void deliver(std::string_view event, const std::string& payload_json) = 0;
};

class EventBus {
public:
    EventBus();
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Native listener: called with the payload as JSON text, exactly as pages receive it.
    // Exceptions escaping a handler are reported (report_panic) and the other receivers
    // still get the event.
    ListenerId listen(std::string event, std::function<void(const std::string& payload)> handler);
    // Removes a listener; false if it did not exist (already removed).
    bool unlisten(ListenerId id);

    // Adds (or replaces) the sink with this label.
    void add_sink(std::string label, std::shared_ptr<EventSink> sink);
    void remove_sink(std::string_view label);

    void emit(std::string_view event, const nlohmann::ordered_json& payload);
    // Only to the sink with this label (and every native listener).
    void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload);
    // The same with a payload that is already JSON text.
    void emit_text(std::string_view event, const std::string& payload_json);

    static EventBus& global();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

inline void emit(std::string_view event, const nlohmann::ordered_json& payload) {
    EventBus::global().emit(event, payload);
}

}  // namespace ql::runtime
