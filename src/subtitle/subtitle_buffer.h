#pragma once
// The subtitle overlay's feed: one process-wide, ordered list of at most 50 lines, filled
// from the live transcript and its translations, read by the overlay page as snapshots.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/subtitle_records.h"

namespace ql::subtitle {

inline constexpr std::size_t MAX_SUBTITLE_LINES = 50;

struct SubtitleSegment {
    std::uint64_t sequence_id = 0;
    std::string text;
    bool is_partial = false;
    std::optional<std::string> translation;
};

// Invariant after every operation: ascending sequence_id, unique ids, at most 50 lines.
// Every operation runs under one mutex and calls out to nothing while holding it.
class SubtitleBuffer {
public:
    // Inserts or replaces the line (its translation stays), then sorts and trims.
    void push_segment(const shared::SubtitleSegmentInput& update);
    // Attaches the translation; creates an empty final line when the line is unknown.
    void push_translation(const shared::SubtitleTranslationInput& update);
    std::vector<SubtitleSegment> snapshot() const;
    void clear();

private:
    void sort_and_trim_locked();
    std::vector<SubtitleSegment>::iterator find_locked(std::uint64_t sequence_id);

    mutable std::mutex mutex_;
    std::vector<SubtitleSegment> lines_;
};

// The process-wide buffer.
SubtitleBuffer& subtitle_buffer();

// [{"sequence_id","text","is_partial"[,"translation"]}…]; no key for a missing translation.
nlohmann::ordered_json to_json(const std::vector<SubtitleSegment>& lines);

}  // namespace ql::subtitle
