#pragma once
// An audio file opened for the demuxer: we open the file ourselves and feed it through a
// 64 KiB read buffer, so no name is ever read as a URL or a protocol, and only the demuxers
// of the ten supported extensions (plus WAV for converted files) may claim it. FFmpeg types
// stay in the source files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "common/result.h"

struct AVFormatContext;
struct AVStream;

namespace ql::persistence {

inline constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;

// Why opening failed: the caller words the message.
enum class OpenFailure { File, Probe };
struct OpenError {
    OpenFailure where;
    std::string text;  // the system's or the demuxer's own text
};

class MediaInput {
public:
    // Opens a regular file and reads the container's headers; the extension (without the
    // dot, any case, may be empty) is the probe's hint. Reads headers only. Blocking.
    static std::variant<MediaInput, OpenError> open(const std::filesystem::path& path, const std::string& hint);

    MediaInput(MediaInput&&) noexcept;
    MediaInput& operator=(MediaInput&&) noexcept;
    ~MediaInput();

    AVFormatContext* context() const;
    // The first audio stream, in stream order, whose codec is identified; nullptr when none.
    AVStream* audio_track() const;

    struct Impl;

private:
    explicit MediaInput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// FFmpeg's text for an error code.
std::string av_error_text(int code);

}  // namespace ql::persistence
