#pragma once
// One page call as the shell hands it to the dispatcher, and its reply.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "common/result.h"

namespace ql::dispatch {

// Success: the JSON value to send; failure: Error whose message is the one error string
// the page receives.
using CommandResult = Result<nlohmann::ordered_json>;
using ReplyFn = std::function<void(CommandResult)>;

struct CommandCall {
    std::string name;  // compared byte for byte
    // The argument object as the shell parsed it (a repeated key keeps its last value).
    // Raw bytes arrive as a binary value; any non-object fails every page argument.
    nlohmann::json args = nlohmann::json::object();
    // The calling window; nullptr when the calling webview is not its window's only one.
    std::shared_ptr<Window> window;
    // Called exactly once for a known command: on the calling thread for a synchronous
    // command, from a runtime thread for an asynchronous one and for a synchronous one
    // bound with RunOn::Blocking (its arguments are still read on the calling thread).
    ReplyFn reply;
};

// The JSON text of a reply value; invalid UTF-8 in strings becomes U+FFFD.
std::string reply_text(const nlohmann::ordered_json& value);

}  // namespace ql::dispatch
