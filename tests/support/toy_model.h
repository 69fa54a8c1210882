#pragma once
// A recognition model of the real SenseVoice layout, generated at test time by
// tests/transcription/make_toy_sense_voice.py: small, but the real runtime loads and runs it.

#include <filesystem>

namespace ql::test {

// Writes the toy model into `dir` (created when missing); false, with the failed command on
// stderr, when it could not.
bool write_toy_sense_voice(const std::filesystem::path& dir);

}  // namespace ql::test
