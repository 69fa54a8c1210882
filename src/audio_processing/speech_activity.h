#pragma once
// Whether the voice-activity detector of the running pipeline is inside speech. The mixing
// pipeline keeps it; the level monitor reports its changes to the pages.

#include <atomic>

namespace ql::audio_processing {

inline std::atomic<bool> VAD_SPEECH_ACTIVE{false};

}  // namespace ql::audio_processing
