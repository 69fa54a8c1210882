#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::ipc {

// Who is calling: the label of the page's window and whether the page is one of the
// application's own (served from its embedded assets or the test transport's copy of them).
struct CallContext {
    std::string window_label;
    bool local = false;
    // Sends `record` to a callback of the calling page (an id its transformCallback made), as
    //   {"callback":id,"record":…}
    // Any thread, also after the reply; nothing when the page is gone. Unset for calls that do
    // not come through a page channel.
    std::function<void(std::uint64_t callback, const nlohmann::ordered_json& record)> send_to_callback{};
};

using CallResult = Result<nlohmann::ordered_json>;
using Reply = std::function<void(CallResult)>;
// Runs one call; must reply exactly once, on any thread.
using CommandFn = std::function<void(const CallContext&, std::string name, nlohmann::json args, Reply)>;

}  // namespace ql::ipc
