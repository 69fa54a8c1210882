/*
 * Keeps listeners and sinks in two lists under one mutex and hands an event's text to those that
 * match. The emit variants all end in Impl::deliver, which copies the matching targets under the
 * lock and calls them after letting it go. Adding and removing only edit the lists, so they don't
 * wait for a running handler and don't affect a delivery that has already taken its copy.
 */
#include "runtime/events.h"

#include <mutex>
#include <optional>
#include <vector>

#include "common/json.h"
#include "runtime/panic.h"

namespace ql::runtime {

struct EventBus::Impl {
    struct Listener {
        ListenerId id;
        std::string event;
        std::shared_ptr<std::function<void(const std::string&)>> handler;
    };
    struct Sink {
        std::string label;
        std::shared_ptr<EventSink> sink;
    };

    std::mutex m;
    ListenerId next_id = 1;
    std::vector<Listener> listeners;  // registration order
    std::vector<Sink> sinks;          // order of adding

    // Without a label every sink is a target; with one, only the matching sink is, but listeners
    // are chosen by event name alone. With sinks "a" and "b", label "b" reaches all listeners of
    // the event and then sink "b".
    void deliver(std::optional<std::string_view> only_label, std::string_view event,
                 const std::string& payload) {
        // These shared pointers keep a handler or sink alive if another thread removes it before
        // its call.
        std::vector<std::shared_ptr<std::function<void(const std::string&)>>> handlers;
        std::vector<std::shared_ptr<EventSink>> targets;
        {
            std::lock_guard lock(m);
            for (const auto& l : listeners) {
                if (l.event == event) handlers.push_back(l.handler);
            }
            for (const auto& s : sinks) {
                if (!only_label || s.label == *only_label) targets.push_back(s.sink);
            }
        }
        for (const auto& h : handlers) {
            // Each call is guarded on its own, so one that throws does not keep the others from
            // the event.
            run_guarded("event listener", [&] { (*h)(payload); });
        }
        for (const auto& t : targets) {
            run_guarded("event sink", [&] { t->deliver(event, payload); });
        }
    }
};

EventBus::EventBus() : impl_(std::make_unique<Impl>()) {}
EventBus::~EventBus() = default;

ListenerId EventBus::listen(std::string event,
                            std::function<void(const std::string& payload)> handler) {
    auto h = std::make_shared<std::function<void(const std::string&)>>(std::move(handler));
    std::lock_guard lock(impl_->m);
    // Ids count up from 1 and are not reused, so a stale id can't remove a newer listener.
    ListenerId id = impl_->next_id++;
    impl_->listeners.push_back({id, std::move(event), std::move(h)});
    return id;
}

bool EventBus::unlisten(ListenerId id) {
    std::lock_guard lock(impl_->m);
    auto& ls = impl_->listeners;
    for (auto it = ls.begin(); it != ls.end(); ++it) {
        if (it->id == id) {
            ls.erase(it);
            return true;
        }
    }
    return false;
}

void EventBus::add_sink(std::string label, std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(impl_->m);
    for (auto& s : impl_->sinks) {
        if (s.label == label) {
            // Replacing in place keeps the label's position in the delivery order.
            s.sink = std::move(sink);
            return;
        }
    }
    impl_->sinks.push_back({std::move(label), std::move(sink)});
}

void EventBus::remove_sink(std::string_view label) {
    std::lock_guard lock(impl_->m);
    std::erase_if(impl_->sinks, [&](const Impl::Sink& s) { return s.label == label; });
}

void EventBus::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    impl_->deliver(std::nullopt, event, json::dump(payload));
}

void EventBus::emit_to(std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload) {
    impl_->deliver(label, event, json::dump(payload));
}

void EventBus::emit_text(std::string_view event, const std::string& payload_json) {
    impl_->deliver(std::nullopt, event, payload_json);
}

EventBus& EventBus::global() {
    // Destroyed at the end of the process, after the thread owners built after it.
    static EventBus bus;
    return bus;
}

}  // namespace ql::runtime
