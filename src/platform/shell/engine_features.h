#pragma once

#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace ql::platform::shell {

// The engine feature that collects the script heap in the idle time after a rendering update.
// For our pages those collections are young-only, and being asked for as young ones they
// override the collector's own call for a full one. A page that redraws a few times a second
// (a recording's pulses and meters) gets one after nearly every update, so allocation never
// triggers a collection of its own; unless the engine's full-collection timer runs (it does not
// after a full collection that freed nothing), the heap never has a full collection again and
// what outlived one young collection stays: megabytes a minute over a long meeting. Without
// the feature the engine collects on allocation and on its timers, old objects included.
inline constexpr std::string_view IDLE_COLLECTIONS_FEATURE = "OpportunisticSweepingAndGarbageCollection";

// Turns the idle-time collections off in `settings`; false when this engine has no such feature.
bool turn_off_idle_collections(WebKitSettings* settings);

// Whether this engine has a settable feature of that identifier.
bool engine_has_feature(std::string_view id);

}  // namespace ql::platform::shell
