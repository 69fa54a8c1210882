/*
 * Keeps one page's subscriptions in a mutex-guarded list, in the order they were added, and builds
 * the script text that delivers an event to them. What targets returns is a copy, so
 * delivery_script works on it without the lock.
 */
#include "platform/shell/window_listeners.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace ql::platform::shell {

std::uint64_t WindowListeners::add(std::string event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    // Ids go up from 1 and clear does not reset the counter, so an id kept from an old page cannot
    // match a later subscription.
    const auto id = next_id_++;
    entries_.push_back(Entry{std::move(event), Target{handler, id}});
    return id;
}

bool WindowListeners::remove(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.target.id == id && e.event == event; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

std::vector<WindowListeners::Target> WindowListeners::targets(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<Target> out;
    for (const auto& e : entries_)
        if (e.event == event) out.push_back(e.target);
    return out;
}

void WindowListeners::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::string delivery_script(std::string_view event, const std::string& payload_json,
                            const std::vector<WindowListeners::Target>& targets) {
    // Each target becomes a pair: handler 7 with id 3 gives [[7,3]]. The payload is pasted in as
    // it stands, so it must already be valid JSON.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : targets) list.push_back({t.handler, t.id});
    // The event name goes through the JSON writer, so no text of it can leave the string.
    return "window.__QL_DELIVER__ && window.__QL_DELIVER__(" +
           nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ", " + payload_json + ", " + list.dump() + ");";
}

}  // namespace ql::platform::shell
