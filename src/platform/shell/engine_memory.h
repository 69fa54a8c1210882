#pragma once

// When the pages' web processes give back the engine's caches. The engine keeps the line-breaking
// positions of each block of text it laid out and then dropped, keyed by the text, until they
// pass about half a million characters and then a pause of 10 s; it keeps the renderers of
// removed content until 5,000 pile up, unless its idle-time tasks run (engine_features turns
// them off). Its memory monitor releases these, with its other caches, every 30 s once the
// process is past the "conservative" share of its memory limit: a third of the limit (the
// machine's memory, at most 3 GB) by default. A live transcript's lines are new texts, laid out
// and dropped as the view moves on: over an hour they held megabytes. With the share at the floor,
// every poll releases them; the strict share (critical releases, which also throw away compiled
// code) stays the engine's.

typedef struct _WebKitMemoryPressureSettings WebKitMemoryPressureSettings;

namespace ql::platform::shell {

// The conservative share of the memory limit: a few KB of 3 GB, below any page's footprint.
inline constexpr double RELEASE_AT_EVERY_POLL_SHARE = 1e-6;

// Owned by the caller: webkit_memory_pressure_settings_free.
WebKitMemoryPressureSettings* new_page_memory_settings();

// What a set of settings holds, read back from the engine, which keeps its own value in place
// of one it refuses (with only a warning).
struct MemoryPressureValues {
    unsigned memory_limit_mb = 0;
    double conservative_share = 0.0;
    double strict_share = 0.0;
    double kill_share = 0.0;  // 0: never killed
    double poll_interval_s = 0.0;
};
MemoryPressureValues page_memory_values();
MemoryPressureValues engine_default_memory_values();

}  // namespace ql::platform::shell
