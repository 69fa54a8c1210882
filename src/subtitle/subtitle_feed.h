#pragma once
// The native side of the subtitle feed: the listeners that copy live transcript and final
// translations into the buffer, and the four commands the overlay page uses.

#include "dispatch/registry.h"
#include "runtime/events.h"
#include "subtitle/subtitle_buffer.h"

namespace ql::subtitle {

// `transcript-update` → push the line (partial or final); `translate-update` → push final,
// non-empty translations. Payloads that do not parse are dropped without a log.
void register_subtitle_listeners(runtime::EventBus& events, SubtitleBuffer& buffer = subtitle_buffer());

void register_subtitle_commands(dispatch::Registry& registry);

}  // namespace ql::subtitle
