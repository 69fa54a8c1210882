#pragma once
// An EventSink that records every (event, payload) it receives, in order, for tests.
//
//   auto cap = std::make_shared<ql::test::EventCapture>();
//   bus.add_sink("main", cap);
//   ... ;
//   auto payload = cap->wait_for("recording-started", 2s);   // nullopt on time-out

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/events.h"

namespace ql::test {

class EventCapture : public runtime::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;  // JSON text as delivered
        nlohmann::ordered_json json() const;
    };

    void deliver(std::string_view event, const std::string& payload_json) override;

    std::vector<Event> events() const;
    std::vector<Event> events_named(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t count(std::string_view name) const;
    void clear();

    // Waits until the n-th (1-based) event with this name has arrived and returns its
    // payload text; nullopt when the deadline passes first.
    std::optional<std::string> wait_for(std::string_view name, std::chrono::milliseconds timeout,
                                        std::size_t nth = 1) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace ql::test
