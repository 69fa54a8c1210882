/*
 * Compresses samples to a file by piping their bytes into an ffmpeg child and waiting for it to
 * end. The argument list and the output path are built by separate functions, which other code can
 * use to run ffmpeg with the same settings. Input is checked first, then the program is located,
 * then the child is run, and each stage returns its own error.
 */
#include "persistence/ffmpeg/audio_encoder.h"

#include <fmt/format.h>

#include "common/log.h"
#include "platform/process/child_process.h"
#include "platform/process/short_path.h"
#include "shared/text_utils.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::encode";
namespace fs = std::filesystem;
namespace proc = platform::process;

}  // namespace

// Order matters to ffmpeg: options before "-i" describe the input, those after it the output. Raw
// floats carry no header, so rate and channel count must be stated and must match the samples, or
// the result plays at the wrong speed.
std::vector<std::string> encode_arguments(std::uint32_t sample_rate, std::uint16_t channels, const std::string& output) {
    return {"-f",  "f32le", "-ar",   std::to_string(sample_rate), "-ac",        std::to_string(channels),
            "-i",  "pipe:0", "-c:a", "aac",                       "-b:a",       "192k",
            "-profile:a", "aac_low", "-movflags", "+faststart",   "-f",         "mp4",
            output};
}

// The folder is shortened apart from the file name, since the file need not exist yet. A bare name
// such as "out.mp4" has no parent path and is passed on whole.
std::string output_argument(const fs::path& output) {
    if (output.has_parent_path() && output.has_filename())
        return platform::short_path_string(platform::short_path(output.parent_path()) / output.filename());
    return platform::short_path_string(output);
}

Result<void> encode_audio(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels,
                          const fs::path& output, const EncodeOptions& options) {
    const std::size_t bytes = samples.size_bytes();
    log_debug(LOG_TARGET, "Starting FFmpeg process for {} bytes of audio data", bytes);
    if (samples.empty()) return Error{ErrorKind::InvalidInput, "No audio data provided for encoding"};

    const auto ffmpeg = locate_ffmpeg(options.ffmpeg);
    if (!ffmpeg) return Error{ErrorKind::NotFound, "FFmpeg not found. Please install FFmpeg to save recordings."};
    const proc::ChildCommand command{platform::short_path(*ffmpeg),
                                     encode_arguments(sample_rate, channels, output_argument(output))};
    log_debug(LOG_TARGET, "Using FFmpeg at: {}", command.program.string());
    log_debug(LOG_TARGET, "FFmpeg command: {}", proc::quoted_command(command));

    // A view of the caller's samples, not a copy; one second of 48000 Hz stereo is 96000 floats,
    // or 384000 bytes.
    const std::string_view input(reinterpret_cast<const char*>(samples.data()), bytes);
    auto run = proc::run_child(command, {.input = input, .cancel = options.cancel});
    if (!run) {
        // The prefix marks a child that could not be started; errors of other kinds are returned
        // unchanged.
        if (run.error().kind == ErrorKind::Process)
            return Error{ErrorKind::Process, "Failed to spawn FFmpeg process: " + run.error().message};
        return std::move(run).error();
    }
    const auto status = run->status_text();
    const auto err_text = shared::utf8_lossy(run->err);
    log_debug(LOG_TARGET, "FFmpeg process exited with status: {}", status);
    log_debug(LOG_TARGET, "FFmpeg stdout: {}", shared::utf8_lossy(run->out));
    log_debug(LOG_TARGET, "FFmpeg stderr: {}", err_text);
    // The returned error carries only the exit status, so ffmpeg's own explanation is repeated at
    // error level, where it shows even with debug logging off.
    if (!run->success()) {
        log_error(LOG_TARGET, "FFmpeg process failed with status: {}", status);
        log_error(LOG_TARGET, "FFmpeg stderr: {}", err_text);
        return Error{ErrorKind::Process, "FFmpeg process failed with status: " + status};
    }
    return {};
}

}  // namespace ql::persistence
