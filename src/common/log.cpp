/*
 * Keeps the process-wide logging state and passes each record to the active captures and then to
 * the installed logger. The maximum level, the logger pointer and the capture count are atomics,
 * so dispatch itself takes no lock while no capture exists. Captures register themselves for their
 * lifetime and keep their own copies of the records.
 */
#include "common/log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ql::log {
namespace {

// Starts at Trace, so no level is filtered out until set_max_level is called.
std::atomic<int> g_max_level{static_cast<int>(LevelFilter::Trace)};
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_install_mutex;

// Captures are rare (tests only), so a plain mutex-guarded list is enough; the fast path
// checks the count first.
std::mutex g_capture_mutex;
std::vector<Capture*> g_captures;
// Follows the size of g_captures and changes only under g_capture_mutex.
std::atomic<int> g_capture_count{0};

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

bool set_logger(std::unique_ptr<Logger> logger) {
    std::lock_guard lock(g_install_mutex);
    // Check and store happen under one lock, so two threads cannot both find the slot empty.
    if (g_logger.load() != nullptr) return false;
    // The logger lives until the process ends: threads may log during exit.
    g_logger.store(logger.release());
    return true;
}

Logger* logger() { return g_logger.load(); }

void set_max_level(LevelFilter filter) { g_max_level.store(static_cast<int>(filter)); }
LevelFilter max_level() { return static_cast<LevelFilter>(g_max_level.load()); }

bool parse_level_filter(std::string_view text, LevelFilter& out) {
    static constexpr std::pair<const char*, LevelFilter> words[] = {
        {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
    };
    for (const auto& [word, filter] : words) {
        std::string_view w(word);
        // The sizes must match first, because std::equal reads as many characters from text as the
        // word has. "WARN" matches "warn"; "warning" does not.
        if (w.size() == text.size() &&
            std::equal(w.begin(), w.end(), text.begin(), [](char a, char b) {
                return a == ((b >= 'A' && b <= 'Z') ? char(b - 'A' + 'a') : b);
            })) {
            out = filter;
            return true;
        }
    }
    // On failure out keeps its old value.
    return false;
}

void dispatch(const Record& record) {
    if (!passes(record.level, max_level())) return;
    if (g_capture_count.load(std::memory_order_relaxed) > 0) {
        // Held during delivery, so a capture's destructor waits until no record is being written
        // to it.
        std::lock_guard lock(g_capture_mutex);
        for (Capture* c : g_captures) c->record(record);
    }
    if (Logger* l = g_logger.load()) {
        try {
            if (l->enabled(record.level)) l->log(record);
        } catch (...) {
            // logging never fails a caller
        }
    }
}

void assert_failed(const char* expr, const char* file, int line) {
    std::string message = fmt::format("assertion failed: {}", expr);
    // Error is 1, so only the filter Off (0) drops this record. It has to go out before abort ends
    // the process.
    dispatch(Record{Level::Error, "quorumlane", file, static_cast<std::uint32_t>(line), message});
    std::abort();
}

struct Capture::Impl {
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

Capture::Capture() : impl_(std::make_unique<Impl>()) {
    std::lock_guard lock(g_capture_mutex);
    // Comes after impl_ exists, since another thread may deliver a record as soon as the lock is
    // released.
    g_captures.push_back(this);
    g_capture_count.fetch_add(1);
}

Capture::~Capture() {
    std::lock_guard lock(g_capture_mutex);
    g_captures.erase(std::remove(g_captures.begin(), g_captures.end(), this), g_captures.end());
    g_capture_count.fetch_sub(1);
}

void Capture::record(const Record& r) {
    std::lock_guard lock(impl_->mutex);
    // The record holds views that may end with the call, so the texts are copied.
    impl_->lines.push_back(Line{r.level, std::string(r.target), std::string(r.message)});
}

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lines;
}

std::vector<std::string> Capture::messages() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& l : impl_->lines) out.push_back(l.message);
    return out;
}

bool Capture::contains(std::string_view part) const {
    std::lock_guard lock(impl_->mutex);
    return std::any_of(impl_->lines.begin(), impl_->lines.end(),
                       [&](const Line& l) { return l.message.find(part) != std::string::npos; });
}

void Capture::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->lines.clear();
}

}  // namespace ql::log
