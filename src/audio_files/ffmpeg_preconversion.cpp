/*
 * Runs ffmpeg to turn an input into a temporary 16-bit PCM WAV, and holds the text helpers that
 * shorten ffmpeg's output for logs and messages. The conversion locates ffmpeg, checks the input,
 * creates the temporary file and waits for the child process. A zero exit code alone is not taken
 * as success: the output must also exist and hold data before it is handed to the caller.
 */
#include "audio_files/ffmpeg_preconversion.h"

#include <fmt/format.h>

#include "common/log.h"
#include "platform/process/child_process.h"
#include "platform/process/short_path.h"
#include "shared/text_utils.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::decoder";
namespace fs = std::filesystem;
namespace proc = platform::process;

// Exit code as the message shows it: a child ended by signal N counts as 128 + N.
std::string exit_code_text(const proc::ChildOutcome& run) {
    // A child killed by signal 9 is shown as 137, the usual shell convention.
    const int code = run.term_signal != 0 ? 128 + run.term_signal : run.exit_code;
    // Codes with the top bit set, as Windows uses for crashes, are negative as int and read better
    // in hex: -1073741819 is shown as 0xc0000005.
    if (static_cast<unsigned>(code) & 0x80000000u) return fmt::format("{:#x}", static_cast<unsigned>(code));
    return std::to_string(code);
}

}  // namespace

// `max` counts bytes, not characters, and the leading ellipsis comes on top of it.
std::string tail_text(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    // The cut may land inside a UTF-8 character; skipping continuation bytes moves it to the next
    // whole one, so the result may be slightly shorter than `max`.
    std::size_t start = text.size() - max;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return "…" + text.substr(start);
}

std::string last_line(const std::string& text, std::size_t max) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::size_t end = text.size();
    // Walks backwards one line at a time until one has content. For "a\nb \r\n\n" the two empty
    // pieces at the end are passed over, then "b \r" is trimmed to "b". Text with only blanks and
    // newlines gives an empty string.
    while (end > 0) {
        const std::size_t newline = text.rfind('\n', end - 1);
        const std::size_t from = newline == std::string::npos ? 0 : newline + 1;
        std::size_t a = from, b = end;
        while (a < b && blank(text[a])) ++a;
        while (b > a && blank(text[b - 1])) --b;
        if (b > a) return tail_text(text.substr(a, b - a), max);
        if (newline == std::string::npos) break;
        end = newline;
    }
    return {};
}

Result<TemporaryWav> convert_to_temporary_wav(const fs::path& input, const std::string& extension,
                                              const DecodeOptions& options) {
    log_info(LOG_TARGET, "Format requires ffmpeg pre-conversion: .{}", extension);
    const auto ffmpeg = persistence::locate_ffmpeg(options.ffmpeg);
    if (!ffmpeg) {
        return Error{ErrorKind::NotFound,
                     fmt::format("FFmpeg not found. FFmpeg is required to decode .{} files. It will be downloaded "
                                 "automatically on next launch, or install it manually.",
                                 extension)};
    }
    // ffmpeg would read a device or a pipe as well; only regular files are decoded.
    std::error_code ec;
    // A failed query supplies the system's reason; a folder or device raises no error, so it gets
    // its own text.
    if (!fs::is_regular_file(input, ec)) {
        const std::string reason = ec ? ec.message() : "Not a regular file";
        return Error{ErrorKind::Io, fmt::format("Failed to open audio file '{}': {}", input.string(), reason)};
    }

    // A folder given in the options takes precedence over the default temporary one.
    Result<fs::path> folder = options.temp_dir ? Result<fs::path>(*options.temp_dir) : temporary_folder();
    if (!folder) return Error{ErrorKind::Io, "Failed to create temporary WAV file: " + folder.error().message};
    auto temp = TemporaryWav::create(*folder);
    if (!temp) return Error{ErrorKind::Io, "Failed to create temporary WAV file: " + temp.error().message};
    log_info(LOG_TARGET, "Converting .{} to temporary WAV via ffmpeg: {} -> {}", extension, input.string(),
             temp->path().string());

    // Absolute paths only: ffmpeg takes a relative name holding ':' for a protocol.
    const proc::ChildCommand command{
        platform::short_path(*ffmpeg),
        {"-i", platform::short_path_string(fs::absolute(input)), "-vn", "-acodec", "pcm_s16le", "-y",
         platform::short_path_string(fs::absolute(temp->path()))}};
    log_debug(LOG_TARGET, "FFmpeg conversion command: {}", proc::quoted_command(command));

    auto run = proc::run_child(command);
    if (!run) return Error{ErrorKind::Process, "Failed to spawn ffmpeg process: " + run.error().message};
    // ffmpeg's own words go to the log alone; the returned error carries just the exit code.
    const std::string err_text = tail_text(shared::utf8_lossy(run->err));
    log_debug(LOG_TARGET, "FFmpeg stderr: {}", err_text);
    if (!run->success()) {
        const auto code = exit_code_text(*run);
        log_error(LOG_TARGET, "FFmpeg conversion failed (exit code: {}): {}", code, err_text);
        return Error{ErrorKind::Process,
                     fmt::format("FFmpeg conversion failed with exit code: {}. The file may be corrupted or in an "
                                 "unsupported format.",
                                 code)};
    }

    const auto size = fs::file_size(temp->path(), ec);
    if (ec) return Error{ErrorKind::Io, "FFmpeg output file not found: " + ec.message()};
    if (size == 0)
        return Error{ErrorKind::InvalidInput, "FFmpeg produced an empty output file. The input may contain no audio."};
    log_info(LOG_TARGET, "FFmpeg conversion complete: {} bytes output", size);
    // Moved out, so the caller becomes the owner of the temporary file.
    return std::move(*temp);
}

}  // namespace ql::audio_files
