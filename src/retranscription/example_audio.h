#pragma once
// The example recording "example_audio.wav": found among the packaged files and copied into
// the application data folder, where the benchmark and the voice model test read it.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace ql::retranscription {

inline constexpr const char* EXAMPLE_AUDIO_NAME = "example_audio.wav";

// The folders searched, in this order; an absent one is skipped, except that an absent
// resource folder is an error of its own.
struct ExampleAudioSources {
    std::optional<std::filesystem::path> resource_dir{};
    std::optional<std::filesystem::path> working_dir{};
    std::optional<std::filesystem::path> executable_dir{};
};

// The shell's resource folder, the process's working folder and the executable's folder.
ExampleAudioSources default_example_audio_sources();

// Copies the first readable example file over "<data folder>/example_audio.wav" on every
// call and answers "example_audio.wav" (relative to the data folder). The copy goes to a
// unique hidden temporary file first and is renamed over the target, so concurrent callers
// always read a whole file and a link at the target is replaced, never written through.
// Blocking (file system).
Result<std::string> example_audio_path(const ExampleAudioSources& sources = default_example_audio_sources());

}  // namespace ql::retranscription
