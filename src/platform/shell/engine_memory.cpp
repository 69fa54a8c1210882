/*
 * Builds the memory pressure settings for pages and reads settings back as plain numbers, so that
 * the pages' values can be compared with the engine's defaults.
 */
#include "platform/shell/engine_memory.h"

#include <webkit2/webkit2.h>

namespace ql::platform::shell {

WebKitMemoryPressureSettings* new_page_memory_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    // Only this share is changed; the limit, the other shares and the poll interval keep the
    // engine's defaults.
    webkit_memory_pressure_settings_set_conservative_threshold(settings, RELEASE_AT_EVERY_POLL_SHARE);
    return settings;
}

namespace {

// Takes ownership of `settings` and frees it after copying the values, so callers pass a freshly
// made object and must not use it again.
MemoryPressureValues memory_values_of(WebKitMemoryPressureSettings* settings) {
    MemoryPressureValues v{
        .memory_limit_mb = webkit_memory_pressure_settings_get_memory_limit(settings),
        .conservative_share = webkit_memory_pressure_settings_get_conservative_threshold(settings),
        .strict_share = webkit_memory_pressure_settings_get_strict_threshold(settings),
        .kill_share = webkit_memory_pressure_settings_get_kill_threshold(settings),
        .poll_interval_s = webkit_memory_pressure_settings_get_poll_interval(settings),
    };
    webkit_memory_pressure_settings_free(settings);
    return v;
}

}  // namespace

MemoryPressureValues page_memory_values() { return memory_values_of(new_page_memory_settings()); }

MemoryPressureValues engine_default_memory_values() { return memory_values_of(webkit_memory_pressure_settings_new()); }

}  // namespace ql::platform::shell
