#pragma once
// ffmpeg's console output as typed events, one per line: version, configuration, input and
// output headers, stream descriptions, durations, progress and labelled log lines. Lines end
// at "\r" or "\n", so progress lines that ffmpeg rewrites in place come one by one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace ql::persistence {

// Reads up to `size` bytes into `buf`; 0 at end of stream.
using ByteSource = std::function<Result<std::size_t>(char* buf, std::size_t size)>;

inline constexpr std::size_t FFMPEG_READ_BUFFER = 8192;

class BufferedReader {
public:
    explicit BufferedReader(ByteSource source, std::size_t capacity = FFMPEG_READ_BUFFER);
    // The unread bytes, refilled from the source when none are left; empty at end of stream.
    Result<std::string_view> fill();
    void consume(std::size_t n);

private:
    ByteSource source_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Appends one record (up to and including a delimiter byte, or the rest of the stream) to
// `out`. Delimiters at the very start of the call's first fill do not end a record, so a
// "\r\n" pair or a run of empty lines gives no records of their own. Returns the bytes
// appended; 0 at end of stream (also when only delimiters were left).
Result<std::size_t> read_until_any(BufferedReader& reader, std::string_view delimiters, std::string& out);

// The comma-separated items of a text. A "," inside "(…)" does not split (parentheses do not
// nest: the first ")" closes). Items are not trimmed; an empty item ends the iteration.
class CommaIter {
public:
    explicit CommaIter(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
};
inline CommaIter comma_iter(std::string_view text) { return CommaIter(text); }

// "1:02:03.5", "1500ms", "250us", "-2" as signed microseconds (truncated, saturated);
// none for text that is not a time.
std::optional<std::int64_t> ffmpeg_time_duration(std::string_view text);

enum class FfmpegLogLevel { Info, Warning, Error, Fatal, Plain };

struct FfmpegAudioDetails {
    std::uint32_t sample_rate = 0;
    std::string channel_layout{};
};
struct FfmpegVideoDetails {
    std::string pixel_format{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float frame_rate = 0.0f;
};
struct FfmpegSubtitleDetails {};
struct FfmpegOtherDetails {};
using FfmpegStreamDetails = std::variant<FfmpegAudioDetails, FfmpegVideoDetails, FfmpegSubtitleDetails, FfmpegOtherDetails>;

struct FfmpegStreamInfo {
    std::uint32_t file_number = 0;
    std::uint32_t stream_number = 0;
    std::string codec{};
    std::string language{};  // empty when absent
    FfmpegStreamDetails details{FfmpegOtherDetails{}};
    std::string line{};
};

struct FfmpegProgressInfo {
    std::uint32_t frame = 0;
    float fps = 0.0f;
    float quality = 0.0f;
    std::uint32_t size_kib = 0;
    std::string time{};
    float bitrate_kbit_s = 0.0f;
    float speed = 0.0f;
    std::string line{};
};

namespace ffmpeg_event {
struct Version { std::string version; std::string line; };
struct Configuration { std::vector<std::string> options; std::string line; };
struct StreamMapping { std::string line; };
struct InputHeader { std::uint32_t input_number = 0; std::string line; };
struct OutputHeader { std::uint32_t output_number = 0; std::string target; std::string line; };
struct InputStream { FfmpegStreamInfo stream; };
struct OutputStream { FfmpegStreamInfo stream; };
struct Duration { std::uint32_t input_number = 0; double seconds = 0.0; std::string line; };
struct Log { FfmpegLogLevel level = FfmpegLogLevel::Plain; std::string text; };
struct EndOfOutput {};
struct Progress { FfmpegProgressInfo progress; };
}  // namespace ffmpeg_event

using FfmpegOutputEvent =
    std::variant<ffmpeg_event::Version, ffmpeg_event::Configuration, ffmpeg_event::StreamMapping,
                 ffmpeg_event::InputHeader, ffmpeg_event::OutputHeader, ffmpeg_event::InputStream,
                 ffmpeg_event::OutputStream, ffmpeg_event::Duration, ffmpeg_event::Log, ffmpeg_event::EndOfOutput,
                 ffmpeg_event::Progress>;

struct OutputSection {
    enum class Kind { Input, Output, StreamMapping, Other } kind = Kind::Other;
    std::uint32_t number = 0;  // of Input and Output
};

// The stream description grammar on a label-stripped line; none when the line is not one.
std::optional<FfmpegStreamInfo> parse_stream_description(std::string_view stripped);
// The progress grammar on a label-stripped line; none when the line is not one.
std::optional<FfmpegProgressInfo> parse_progress_line(std::string_view stripped);

// One output stream; belongs to one thread at a time.
class FfmpegOutputParser {
public:
    explicit FfmpegOutputParser(ByteSource source) : reader_(std::move(source)) {}
    // The next line's event; EndOfOutput at the end and on every call after it. Errors: a
    // read error, or "Unexpected stream specification: <line>" outside input and output
    // sections (the parser stays usable).
    Result<FfmpegOutputEvent> next_event();
    const OutputSection& section() const { return section_; }

private:
    Result<FfmpegOutputEvent> classify(std::string line);

    BufferedReader reader_;
    OutputSection section_{};
    bool ended_ = false;
};

}  // namespace ql::persistence
