#pragma once
// The event subscriptions of one window's page: which page callbacks want which event.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::platform::shell {

class WindowListeners {
public:
    struct Target {
        std::uint64_t handler;  // the page's callback id
        std::uint64_t id;       // the subscription id handed back to the page
    };

    // Returns the new subscription id (never 0).
    std::uint64_t add(std::string event, std::uint64_t handler);
    // False when no such subscription exists (removed already).
    bool remove(std::string_view event, std::uint64_t id);
    std::vector<Target> targets(std::string_view event) const;
    // A page load drops every subscription of the old page.
    void clear();

private:
    struct Entry {
        std::string event;
        Target target;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_id_ = 1;
};

// The script that hands one event to the page's callbacks.
std::string delivery_script(std::string_view event, const std::string& payload_json,
                            const std::vector<WindowListeners::Target>& targets);

}  // namespace ql::platform::shell
