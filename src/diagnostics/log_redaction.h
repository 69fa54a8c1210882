#pragma once
// Masking of secrets and user names in log text before it leaves the machine.

#include <string>
#include <string_view>

namespace ql::diagnostics {

// Masks, in this order: the current $HOME (when it is neither "/" nor under /home/) as "~";
// the service's "ql-" keys and "sk-" keys at a word boundary; bearer tokens; the user name
// in Windows profile, /Users/ and /home/ paths; runs of 200 or more base64 characters; the
// user-info of URLs; the values of query parameters and JSON members that name a key, token,
// secret or password; and any Authorization value. Reads $HOME at every call.
std::string redact_log_text(std::string_view text);

// Only the home-path rules of redact_log_text ($HOME, profile folders), for texts that carry
// paths but no log content, such as section headers.
std::string mask_home_paths(std::string_view text);

}  // namespace ql::diagnostics
