/*
 * Holds small stateless checks and JSON conversions beside two locked slots, one for a pending
 * print job and one for the function that supplies live segments.
 */
#include "shared/predicates.h"

#include <mutex>

#include "shared/text_utils.h"

namespace ql::shared {
namespace {

std::mutex pending_print_mutex;
std::optional<SummaryPrintPayload> pending_print_slot;

std::mutex live_source_mutex;
std::function<LiveSegments()> live_source;

}  // namespace

// Compares the extension with its dot, so "a.mp4" passes and "a.MP4" does not. A file named just
// ".mp4" has no extension and fails too.
bool is_mp4_entry(const std::filesystem::path& path) {
    if (!path.has_extension()) return false;
    return path.extension().native() == ".mp4";
}

bool needs_translation(std::uint64_t sequence_id, std::string_view text,
                       const std::set<std::uint64_t>& translated_ids,
                       const std::function<bool(std::string_view trimmed)>& has_plan) {
    const std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty()) return false;
    if (translated_ids.count(sequence_id) != 0) return false;
    // An empty has_plan function counts as no plan, which also avoids the exception that calling
    // it would throw.
    return has_plan && has_plan(trimmed);
}

void to_json(nlohmann::ordered_json& j, const LocalSummaryModel& m) {
    // Starting from a fresh object drops whatever j held, and the ordered type keeps the members
    // in the order they are assigned.
    j = nlohmann::ordered_json::object();
    j["id"] = m.id;
    j["displayName"] = m.display_name;
    j["installed"] = m.installed;
}

void to_json(nlohmann::ordered_json& j, const SummaryPrintPayload& p) {
    j = nlohmann::ordered_json::object();
    j["title"] = p.title;
    j["html"] = p.html;
}

void set_pending_summary_print(SummaryPrintPayload payload) {
    std::lock_guard lock(pending_print_mutex);
    pending_print_slot = std::move(payload);
}

std::optional<SummaryPrintPayload> pending_summary_print() {
    std::lock_guard lock(pending_print_mutex);
    return pending_print_slot;
}

void set_live_segments_source(std::function<LiveSegments()> source) {
    std::lock_guard lock(live_source_mutex);
    live_source = std::move(source);
}

LiveSegments live_segments_for_translation() {
    std::function<LiveSegments()> source;
    {
        std::lock_guard lock(live_source_mutex);
        source = live_source;
    }
    // Runs the copy outside the lock, so a slow source does not hold up set_live_segments_source.
    return source ? source() : LiveSegments{};
}

}  // namespace ql::shared
