/*
 * Builds ids from a prefix, the wall clock and a process-wide counter, and keeps the latest
 * session id in a locked slot. Segment ids are apart from this: they use a random UUID and take no
 * number from the counter.
 */
#include "shared/ids.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace ql::shared {
namespace {

std::atomic<std::uint64_t> session_id_counter{0};

std::mutex session_id_mutex;
std::optional<std::string> session_id_slot;

std::string make_id(std::string_view prefix) {
    // Counter first, then the clock: concurrent ids may carry numbers and times in
    // different orders.
    const std::uint64_t n = next_id_number();
    return fmt::format("{}-{}-{}", prefix, unix_millis_now(), n);
}

}  // namespace

// fetch_add returns the value before the addition, so the first caller gets 0 + 1 = 1.
std::uint64_t next_id_number() { return session_id_counter.fetch_add(1) + 1; }

std::uint64_t unix_millis_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string new_request_id() { return make_id("rq"); }

std::string begin_session_id(std::string_view prefix) {
    std::string id = make_id(prefix);
    std::lock_guard lock(session_id_mutex);
    session_id_slot = id;
    return id;
}

// The fallback id is built after the lock is released, and two calls before any session give two
// different ids.
std::string current_session_id() {
    {
        std::lock_guard lock(session_id_mutex);
        if (session_id_slot) return *session_id_slot;
    }
    return make_id("proc");
}

std::string new_segment_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // The text form of a UUID has 36 characters, and the terminating null makes 37.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string("segment-") + text;
}

}  // namespace ql::shared
