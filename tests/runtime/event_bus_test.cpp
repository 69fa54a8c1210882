/*
 * Checks how the bus passes an event on: the payload becomes JSON text once per form of emit,
 * listeners of that name get it first, in the order they registered, and sinks follow in the order
 * they were added. Trace strings and captured events record the sequence, also when a listener
 * changes the bus, emits again or throws.
 */
#include "runtime/events.h"

#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/log.h"
#include "support/event_capture.h"

namespace ql::runtime {
namespace {

using namespace std::chrono_literals;

// A sink that appends to a shared trace, to check order across listeners and sinks.
struct TraceSink : EventSink {
    // Not owned; the vector must outlive every delivery.
    std::vector<std::string>* trace;
    std::string label;
    TraceSink(std::vector<std::string>* t, std::string l) : trace(t), label(std::move(l)) {}
    void deliver(std::string_view event, const std::string& payload) override {
        trace->push_back(label + ":" + std::string(event) + ":" + payload);
    }
};

TEST(EventBus, ListenersInRegistrationOrderThenSinks) {
    EventBus bus;
    std::vector<std::string> trace;
    // Added before any listener, yet it must appear after them in the trace.
    bus.add_sink("main", std::make_shared<TraceSink>(&trace, "main"));
    bus.listen("level", [&](const std::string& p) { trace.push_back("first:" + p); });
    bus.listen("other", [&](const std::string& p) { trace.push_back("other:" + p); });
    auto second = bus.listen("level", [&](const std::string& p) { trace.push_back("second:" + p); });
    bus.add_sink("overlay", std::make_shared<TraceSink>(&trace, "overlay"));

    json::ordered_json payload;
    // The float nearest 0.1 prints as 0.1 in its shortest form, but as 0.10000000149011612 once
    // widened to double.
    payload["rms"] = json::f32_short(0.1f);
    payload["wide"] = json::f32_wide(0.1f);
    bus.emit("level", payload);
    const std::string text = R"({"rms":0.1,"wide":0.10000000149011612})";
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "first:" + text,
                         "second:" + text,
                         "main:level:" + text,
                         "overlay:level:" + text,
                     }));

    trace.clear();
    EXPECT_TRUE(bus.unlisten(second));
    EXPECT_FALSE(bus.unlisten(second));
    // Naming a sink narrows the sinks only: the remaining listener still runs, and "main" gets
    // nothing. A null payload arrives as the text null.
    bus.emit_to("overlay", "level", nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"first:null", "overlay:level:null"}));

    trace.clear();
    bus.remove_sink("overlay");
    // The text is passed on as it is, with no JSON value built from it.
    bus.emit_text("other", "{}");
    EXPECT_EQ(trace, (std::vector<std::string>{"other:{}", "main:other:{}"}));
}

TEST(EventBus, ListenersMayUseTheBusAndFailuresStayLocal) {
    log::Capture capture;
    EventBus bus;
    auto cap = std::make_shared<test::EventCapture>();
    bus.add_sink("main", cap);
    // Declared ahead of the listener, which captures it by reference and reads the id once listen
    // has returned it.
    ListenerId self = 0;
    int later_calls = 0;
    // The listener goes on using its captures after it has unregistered itself, so the bus has to
    // keep the callable alive until the call returns.
    self = bus.listen("start", [&](const std::string&) {
        bus.unlisten(self);  // one-shot
        bus.listen("start", [&](const std::string&) { ++later_calls; });
        bus.emit("nested", {{"from", "listener"}});
        throw std::runtime_error("listener broke");
    });
    bus.emit("start", json::ordered_json::object());
    bus.emit("start", json::ordered_json::object());

    EXPECT_EQ(later_calls, 1);  // added during the first emit: sees only the second
    // The nested emit runs to its end inside the listener, so the sink sees "nested" before the
    // outer "start", which still arrives although the listener threw.
    EXPECT_EQ(cap->names(), (std::vector<std::string>{"nested", "start", "start"}));
    EXPECT_EQ(cap->events()[0].payload, R"({"from":"listener"})");
    EXPECT_TRUE(capture.contains("listener broke"));
}

TEST(EventBus, CaptureWaitsForAnEventFromAnotherThread) {
    EventBus bus;
    auto cap = std::make_shared<test::EventCapture>();
    bus.add_sink("main", cap);
    // Declared after the bus and the capture, so it is joined before either is destroyed.
    std::jthread emitter([&] {
        std::this_thread::sleep_for(10ms);
        bus.emit("recording-started", {{"meeting", "会议"}});
    });
    auto got = cap->wait_for("recording-started", 10s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, R"({"meeting":"会议"})");
    EXPECT_FALSE(cap->wait_for("recording-stopped", 10ms).has_value());
}

}  // namespace
}  // namespace ql::runtime
