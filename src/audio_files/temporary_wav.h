#pragma once
// Temporary WAV files of the decoder's ffmpeg pre-conversion. They live in a private (0700)
// "tmp" folder of the application data folder, not beside the input: that folder may be
// read-only, and files left there by a crash would be taken for recordings.

#include <filesystem>
#include <optional>
#include <utility>

#include "common/result.h"

namespace ql::audio_files {

inline constexpr const char* TEMP_WAV_PREFIX = ".quorumlane_decode_";
inline constexpr const char* TEMP_WAV_SUFFIX = ".wav";

// The application data folder's "tmp", created (0700) when missing. Error: the system's text.
Result<std::filesystem::path> temporary_folder();

// Removes the temporary WAV files a killed run left in `folder` (those written before
// `started`, so none of this run's). Blocks on the file system; failures are logged.
void remove_leftover_temporary_wavs(const std::filesystem::path& folder, std::filesystem::file_time_type started);

// An empty file named prefix + six random letters and digits + suffix, created with
// create-new semantics (a taken name is never reused), deleted when the owner lets go.
class TemporaryWav {
public:
    // Error: the system's text.
    static Result<TemporaryWav> create(const std::filesystem::path& folder);

    TemporaryWav(TemporaryWav&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
    TemporaryWav& operator=(TemporaryWav&&) = delete;
    TemporaryWav(const TemporaryWav&) = delete;
    ~TemporaryWav();

    const std::filesystem::path& path() const { return *path_; }

private:
    explicit TemporaryWav(std::filesystem::path p) : path_(std::move(p)) {}
    std::optional<std::filesystem::path> path_;
};

}  // namespace ql::audio_files
