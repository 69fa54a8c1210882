#pragma once
// Small rules other subsystems run over data they own, and two process-wide slot reads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::shared {

// A checkpoint file: extension exactly "mp4" (letter case counts).
bool is_mp4_entry(const std::filesystem::path& path);

// A segment still needs a final translation when its trimmed text is not empty, its id has
// no cached translation, and a translation plan exists for the trimmed text (asked last).
bool needs_translation(std::uint64_t sequence_id, std::string_view text,
                       const std::set<std::uint64_t>& translated_ids,
                       const std::function<bool(std::string_view trimmed)>& has_plan);

// The three local summary models, in the order the pages list them.
inline constexpr std::array<std::string_view, 3> LOCAL_SUMMARY_MODEL_IDS = {
    "qwen2.5-3b-instruct-q4_k_m", "qwen3-4b-instruct-2507-q4_k_m", "gemma-3-4b-it-q4_k_m"};

struct LocalSummaryModel {
    std::string id;
    std::string display_name;
    bool installed = false;
};
// {"id":…, "displayName":…, "installed":…}
void to_json(nlohmann::ordered_json& j, const LocalSummaryModel& m);

// The print job waiting for the summary print window.
struct SummaryPrintPayload {
    std::string title;
    std::string html;
};
void to_json(nlohmann::ordered_json& j, const SummaryPrintPayload& p);

// Replaces the pending print job (the print window command).
void set_pending_summary_print(SummaryPrintPayload payload);
// A copy of the pending print job; reading does not remove it.
std::optional<SummaryPrintPayload> pending_summary_print();

// (sequence id, text) of the live recording's transcript history, in history order; empty
// while no recording exists. Recording control installs the source when it starts.
using LiveSegments = std::vector<std::pair<std::uint64_t, std::string>>;
void set_live_segments_source(std::function<LiveSegments()> source);
LiveSegments live_segments_for_translation();

}  // namespace ql::shared
