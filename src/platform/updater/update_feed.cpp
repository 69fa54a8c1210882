/*
 * Turns the feed's JSON text into a FeedRelease for one platform and decides whether one version
 * string is later than another. Parsing checks only that the needed members are present as
 * non-empty strings; the form of the version, address and signature is left to the code that uses
 * them. The functions keep no state.
 */
#include "platform/updater/update_feed.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json.h"

namespace ql::platform::updater {
namespace {

// Splits at dots and keeps each part's leading digits: "0.2.10" gives {0, 2, 10}, "1.2-rc1" gives
// {1, 2} and "v1.2" gives {0, 2}. An empty string still gives one part, 0.
std::vector<unsigned long long> version_parts(std::string_view v) {
    std::vector<unsigned long long> parts;
    for (;;) {
        const auto dot = v.find('.');
        const auto part = v.substr(0, dot);
        unsigned long long n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') break;
            n = n * 10 + static_cast<unsigned long long>(c - '0');
        }
        parts.push_back(n);
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return parts;
}

// A value of another type counts as absent, so a number under "version" is reported as a missing
// version instead of throwing.
std::string text_or_empty(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_newer_version(std::string_view a, std::string_view b) {
    const auto pa = version_parts(a), pb = version_parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // The first differing part decides: for 0.2.10 against 0.2.9 that is 10 against 9 at index
        // 2, so true. Suffixes were dropped, so 1.2.0-rc1 and 1.2.0 are equal and neither is
        // newer.
        const auto x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

Result<FeedRelease> parse_feed(std::string_view body, std::string_view platform) {
    const auto feed = ql::json::parse_or_discarded(body);
    if (feed.is_discarded() || !feed.is_object()) return Error{ErrorKind::InvalidInput, "update feed: not a JSON object"};
    FeedRelease r;
    r.version = text_or_empty(feed, "version");
    if (r.version.empty()) return Error{ErrorKind::InvalidInput, "update feed: no version"};
    r.notes = text_or_empty(feed, "notes");
    r.pub_date = text_or_empty(feed, "pub_date");
    auto platforms = feed.find("platforms");
    // The order of these tests matters: the feed is const, and operator[] on a const JSON object
    // must not be given a key it lacks, so contains comes first.
    if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(platform) ||
        !(*platforms)[std::string(platform)].is_object())
        return Error{ErrorKind::InvalidInput, fmt::format("update feed: no package for {}", platform)};
    const auto& entry = (*platforms)[std::string(platform)];
    r.url = text_or_empty(entry, "url");
    r.signature = text_or_empty(entry, "signature");
    // Both are required together, since a package without a signature could not be verified after
    // its download.
    if (r.url.empty() || r.signature.empty())
        return Error{ErrorKind::InvalidInput, fmt::format("update feed: the {} package lacks its url or signature", platform)};
    return r;
}

}  // namespace ql::platform::updater
