// The text of a running recording's transcripts.json after an hour of meeting (1,500 lines),
// which the transcript writer makes every few seconds: from the kept entries into a reused
// buffer, against the whole document built as one JSON value and dumped (as it was made
// before), in µs per text and in bytes allocated per text.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "bench_line.h"
#include "common/json.h"
#include "recording_files/live_transcript_file.h"

namespace {

// A running sum of the bytes asked for; frees do not lower it, so a difference between two
// readings is allocation traffic and not memory in use.
std::atomic<std::size_t> allocated_bytes{0};

}  // namespace

// Replaces the global operator for the whole program, and the default array form comes through
// here too. Memory taken directly from malloc is not counted. A size of zero asks for one byte,
// because malloc(0) may return null while new must not.
void* operator new(std::size_t size) {
    allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both forms must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using ql::recording_files::TranscriptSegment;

constexpr int LINES = 1500;
constexpr int ROUNDS = 200;

// The JSON object sorts its keys, so the order of assignment here does not show in the text. main
// compares this text byte for byte with that of file_text, so a change to the fields or the indent
// of one must be made in the other.
std::string whole_document_text(const std::vector<TranscriptSegment>& segments, ql::time::SystemTime now) {
    nlohmann::json doc;
    doc["version"] = "1.0";
    auto list = nlohmann::json::array();
    for (const auto& s : segments) {
        nlohmann::json j;
        j["audio_end_time"] = s.audio_end_time;
        j["audio_start_time"] = s.audio_start_time;
        j["confidence"] = ql::json::f32_wide(s.confidence);
        j["display_time"] = s.display_time;
        j["duration"] = s.duration;
        j["id"] = s.id;
        j["sequence_id"] = s.sequence_id;
        j["text"] = s.text;
        list.push_back(std::move(j));
    }
    doc["segments"] = std::move(list);
    doc["last_updated"] = ql::time::rfc3339_utc(now);
    doc["total_segments"] = segments.size();
    return ql::json::dump(doc, 2);
}

struct Cost {
    double us = 0;
    double bytes = 0;
};

// Averages time and requested bytes over ROUNDS calls. 3,000,000 bytes asked for in 200 rounds
// give 15,000 per text.
template <class F>
Cost cost_of(F&& make_text) {
    make_text();  // warm: the reused buffer has its room
    const std::size_t bytes0 = allocated_bytes.load();
    const auto t0 = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) make_text();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    return {us / ROUNDS, static_cast<double>(allocated_bytes.load() - bytes0) / ROUNDS};
}

}  // namespace

int main() {
    ql::recording_files::LiveTranscriptFile file;
    for (int i = 0; i < LINES; ++i)
        file.store({.id = "seg_" + std::to_string(i), .text = "Costs stayed flat this month, said the speaker.",
                    .audio_start_time = 0, .audio_end_time = 0, .duration = 0, .display_time = "10:42:17",
                    .confidence = 0.9f, .sequence_id = static_cast<std::uint64_t>(i), .translation = {}});
    // Both texts carry this time in last_updated, so one shared value is needed for them to be
    // equal.
    const auto now = ql::time::now();
    std::string buffer;
    std::size_t sink = 0;
    // The same buffer serves each round, so room gained in the warm call is there for the measured
    // ones.
    const Cost kept = cost_of([&] {
        file.file_text(buffer, now);
        sink += buffer.size();
    });
    // The call to segments() is inside the measured work, so its cost counts towards the
    // whole-document figure.
    const Cost whole = cost_of([&] { sink += whole_document_text(file.segments(), now).size(); });
    file.file_text(buffer, now);
    // The costs are comparable only if both ways make the same text, so a difference ends the run
    // before any figure is printed.
    if (buffer != whole_document_text(file.segments(), now)) {
        std::fprintf(stderr, "the two texts differ\n");
        return 1;
    }
    const std::string n = " lines=" + std::to_string(LINES) + " file_bytes=" + std::to_string(buffer.size());
    ql::bench::print_bench("persist.transcript_text_us", kept.us, "us", whole.us, "info" + n);
    ql::bench::print_bench("persist.transcript_text_alloc_bytes", kept.bytes, "B", whole.bytes, "info" + n);
    // Using the summed sizes keeps the measured results in use; the exit code is 0 once any text
    // had a length.
    return sink == 0;
}
