/*
 * Keeps the subtitle lines that segments and translations fill in by sequence id, in whichever
 * order the two arrive. Each push looks its id up, updates that line or appends a new one, and
 * restores order and size after appending. Readers get a copy, which is then turned into JSON
 * without the lock.
 */
#include "subtitle/subtitle_buffer.h"

#include <algorithm>

namespace ql::subtitle {

void SubtitleBuffer::sort_and_trim_locked() {
    if (lines_.size() >= 2)
        std::stable_sort(lines_.begin(), lines_.end(), [](const SubtitleSegment& a, const SubtitleSegment& b) {
            return a.sequence_id < b.sequence_id;
        });
    // Runs after the sort, so the lowest ids go first; a late line whose id is below those of 50
    // held lines is dropped at once.
    if (lines_.size() > MAX_SUBTITLE_LINES)
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - MAX_SUBTITLE_LINES));
}

// The caller must hold mutex_ and be done with the iterator before lines_ is appended to, sorted
// or trimmed.
std::vector<SubtitleSegment>::iterator SubtitleBuffer::find_locked(std::uint64_t sequence_id) {
    return std::find_if(lines_.begin(), lines_.end(),
                        [&](const SubtitleSegment& s) { return s.sequence_id == sequence_id; });
}

void SubtitleBuffer::push_segment(const shared::SubtitleSegmentInput& u) {
    std::lock_guard lock(mutex_);
    auto it = find_locked(u.sequence_id);
    if (it != lines_.end()) {
        // translation is left alone, so one that arrived before its segment survives.
        it->text = u.text;
        it->is_partial = u.is_partial;
    } else {
        lines_.push_back({u.sequence_id, u.text, u.is_partial, std::nullopt});
    }
    sort_and_trim_locked();
}

void SubtitleBuffer::push_translation(const shared::SubtitleTranslationInput& t) {
    std::lock_guard lock(mutex_);
    auto it = find_locked(t.sequence_id);
    if (it != lines_.end()) {
        // Neither ids nor line count change here, so no sort or trim is needed.
        it->translation = t.translated_text;
        return;
    }
    lines_.push_back({t.sequence_id, std::string(), false, t.translated_text});
    sort_and_trim_locked();
}

std::vector<SubtitleSegment> SubtitleBuffer::snapshot() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the guard releases the mutex.
    return lines_;
}

void SubtitleBuffer::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

SubtitleBuffer& subtitle_buffer() {
    static SubtitleBuffer buffer;
    return buffer;
}

nlohmann::ordered_json to_json(const std::vector<SubtitleSegment>& lines) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& l : lines) {
        nlohmann::ordered_json j;
        j["sequence_id"] = l.sequence_id;
        j["text"] = l.text;
        j["is_partial"] = l.is_partial;
        if (l.translation) j["translation"] = *l.translation;
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace ql::subtitle
