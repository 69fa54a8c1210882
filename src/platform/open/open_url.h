#pragma once
// Hands a web address to the desktop's default handler (the browser). Only absolute http and
// https addresses with a host are handed on; never a command line.

#include <string>

#include "common/result.h"

namespace ql::platform {

// Does not wait for the browser. Errors: "only http and https links are opened"
// (InvalidInput) for any other text, else the desktop's own message (Process).
Result<void> open_web_url(const std::string& url);

}  // namespace ql::platform
