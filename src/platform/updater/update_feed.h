#pragma once
// The update feed: one JSON document naming the newest release and, per platform, where its
// package lies and its signature:
//   {"version":"0.2.10","notes":"…","pub_date":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…/quorumlane.tar.gz","signature":"<base64>"}}}
// signature = base64 of a minisign signature file.

#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::platform::updater {

inline constexpr std::string_view UPDATE_PLATFORM = "linux-x86_64";

struct FeedRelease {
    std::string version{};
    std::string notes{};     // empty when the feed has none
    std::string pub_date{};  // as written; empty when the feed has none
    std::string url{};
    std::string signature{};
};

// Errors name what is missing, e.g. "update feed: no package for linux-x86_64".
Result<FeedRelease> parse_feed(std::string_view body, std::string_view platform = UPDATE_PLATFORM);

// True when `a` is a later version than `b`: dotted parts compared as numbers from their
// leading digits (none: 0), a missing part counting 0. So 0.2.10 > 0.2.9 and 1.0 == 1.0.0.
bool is_newer_version(std::string_view a, std::string_view b);

}  // namespace ql::platform::updater
