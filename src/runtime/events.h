#pragma once
// Events from the native side. emit() delivers to every native listener of the name
// (on the emitting thread, in registration order) and then to every window sink.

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
    virtual void deliver(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

class EventBus {
public:
    // Native listener: called with the payload as JSON text, exactly as pages receive it.
    ListenerId listen(std::string event, std::function<void(const std::string& payload)> handler);
    // Removes a listener; false if it did not exist (already removed).
    bool unlisten(ListenerId id);

    void add_sink(std::string label, std::shared_ptr<EventSink> sink);
    void remove_sink(std::string_view label);

    // Payload as a JSON value; native listeners get payload.dump().
    void emit(std::string_view event, const nlohmann::ordered_json& payload);
    // Only to the sink with this label (and every native listener).
    void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload);

    static EventBus& global();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_ = make_impl();
    static std::shared_ptr<Impl> make_impl();
};

inline void emit(std::string_view event, const nlohmann::ordered_json& payload) {
    EventBus::global().emit(event, payload);
}

}  // namespace ql::runtime
