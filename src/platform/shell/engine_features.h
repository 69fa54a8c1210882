#pragma once

#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace ql::platform::shell {

// The engine feature that runs the script heap's collections in the idle time after each
// rendering update. Those collections are young-only, and a page that redraws a few times a
// second (a recording's pulses and meters) gets one after nearly every update: the heap then
// never has a full collection, and what outlived one young collection stays for good (megabytes
// a minute over a long meeting). Without it the engine collects on allocation and on its own
// timers, old objects included.
inline constexpr std::string_view IDLE_COLLECTIONS_FEATURE = "OpportunisticSweepingAndGarbageCollection";

// Turns the idle-time collections off in `settings`; false when this engine has no such feature.
bool turn_off_idle_collections(WebKitSettings* settings);

// Whether this engine has a settable feature of that identifier.
bool engine_has_feature(std::string_view id);

}  // namespace ql::platform::shell
