#pragma once
// Whether the recording that recognition serves is paused. Recording control stands above
// recognition, so start-up installs its answer here.

#include <functional>

namespace ql::transcription {

// Replaces the answer; thread-safe. Start-up installs recording control's.
void set_recording_pause_query(std::function<bool()> query);
bool has_recording_pause_query();
// The installed answer; false (nothing paused) while none is installed.
bool recording_is_paused();

}  // namespace ql::transcription
