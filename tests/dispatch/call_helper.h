#pragma once
// Runs page calls through a dispatcher and collects their replies, for tests.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"

namespace ql::test {

struct CallOutcome {
    bool handled = false;
    int replies = 0;               // how many times the reply callback ran
    std::optional<std::string> ok;     // reply text on success
    std::optional<std::string> error;  // error string on failure
    std::thread::id reply_thread;
};

// Calls `name` with `args` and waits up to `timeout` for the reply (plus a short grace
// period to catch a second one).
CallOutcome call(const dispatch::Dispatcher& d, std::string name, nlohmann::json args,
                 std::shared_ptr<dispatch::Window> window = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace ql::test
