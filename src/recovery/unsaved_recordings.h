#pragma once
// What a recording put outside its meeting folder while that folder took no more (a full
// disk, a folder made read-only): checkpoints, the joined audio and the transcript, in a
// folder of the same name under one of the unsaved-recordings roots. At start-up it goes back
// into the meeting folder, so the recovery of interrupted recordings finds the recording
// whole; what cannot move back yet (still no room) stays for a later start.

#include <filesystem>
#include <vector>

namespace ql::recovery {

// For each folder F of each root whose namesake in `recordings` is a meeting folder still
// "recording": F's checkpoints go to its .checkpoints, F's audio.mp4 becomes its audio.mp4
// when it has none, F's transcripts.json replaces its own when it holds more lines. F goes
// once everything in it has moved. Folders without such a namesake are left alone. Returns
// the meeting folders that received something.
std::vector<std::filesystem::path> restore_unsaved_recordings(const std::vector<std::filesystem::path>& roots,
                                                              const std::filesystem::path& recordings);

}  // namespace ql::recovery
