#pragma once
// What recording control tells recognition about the running recording.

#include <atomic>

namespace ql::shared {

// True from a voice model test start's first log line until the test ends or fails. Read,
// never written, by recognition.
extern std::atomic<bool> AUDIO_TEST_ACTIVE;

}  // namespace ql::shared
