#pragma once
// Standard reason phrases of HTTP status codes.

namespace ql::net {

// "Service Unavailable" for 503; nullptr for a code without a standard phrase.
const char* reason_phrase(int status);

}  // namespace ql::net
