/*
 * Runs ffmpeg as a child process to turn float samples into ADTS bytes held in memory, and to wrap
 * such bytes in an MP4 whose first timestamp can lie before zero. Both runs share one helper that
 * finds the program, feeds its standard input and maps failures to errors. The byte stream can be
 * cut at frame boundaries without a decoder, because an ADTS header states the length of its
 * frame. The last function reads an MP4 through libavformat to get that leading offset back.
 */
#include "persistence/ffmpeg/aac_frames.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fmt/format.h>

#include "common/log.h"
#include "persistence/ffmpeg/media_input.h"
#include "platform/process/child_process.h"
#include "platform/process/short_path.h"
#include "shared/text_utils.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::encode";
namespace fs = std::filesystem;
namespace proc = platform::process;

// An ADTS header takes 7 bytes, or 9 with a checksum; the shorter form already holds the whole
// length field.
constexpr std::size_t ADTS_HEADER_BYTES = 7;

// A child that starts but ends unsuccessfully becomes an error here, with its stderr going to the
// log only, so a caller holding an outcome can use its standard output directly.
Result<proc::ChildOutcome> run_aac_child(std::vector<std::string> args, std::string_view input,
                                         const EncodeOptions& options) {
    const auto ffmpeg = locate_ffmpeg(options.ffmpeg);
    if (!ffmpeg) return Error{ErrorKind::NotFound, "FFmpeg not found. Please install FFmpeg to save recordings."};
    auto run = proc::run_child({platform::short_path(*ffmpeg), std::move(args)},
                               {.input = input, .cancel = options.cancel});
    if (!run) {
        // Only this kind gets the spawn text; errors of other kinds pass through with their own
        // kind and message.
        if (run.error().kind == ErrorKind::Process)
            return Error{ErrorKind::Process, "Failed to spawn FFmpeg process: " + run.error().message};
        return std::move(run).error();
    }
    if (!run->success()) {
        log_error(LOG_TARGET, "FFmpeg process failed with status: {}", run->status_text());
        log_error(LOG_TARGET, "FFmpeg stderr: {}", shared::utf8_lossy(run->err));
        return Error{ErrorKind::Process, "FFmpeg process failed with status: " + run->status_text()};
    }
    return run;
}

}  // namespace

// The views point into `stream`, so its buffer must outlive them. An empty stream gives an empty
// list, not an error.
Result<std::vector<std::string_view>> split_adts_frames(std::string_view stream) {
    std::vector<std::string_view> frames;
    std::size_t at = 0;
    while (at < stream.size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const std::size_t left = stream.size() - at;
        // The size test comes first, so the header bytes read here and for the length below lie
        // inside the stream.
        if (left < ADTS_HEADER_BYTES || b[0] != 0xFF || (b[1] & 0xF0) != 0xF0)
            return Error{ErrorKind::InvalidInput, fmt::format("AAC stream: no frame header at byte {}", at)};
        // The 13-bit length counts header and payload together and is spread over three bytes: low
        // bits of b[3] = 0, b[4] = 46 and b[5] = 95 give 0 + 368 + 2 = 370 bytes.
        const std::size_t length = (std::size_t(b[3] & 0x03) << 11) | (std::size_t(b[4]) << 3) | (b[5] >> 5);
        // The lower bound also rules out a length of 0, which would leave `at` in place and the
        // loop without an end.
        if (length < ADTS_HEADER_BYTES || length > left)
            return Error{ErrorKind::InvalidInput, fmt::format("AAC stream: frame at byte {} runs past the end", at)};
        frames.push_back(stream.substr(at, length));
        at += length;
    }
    return frames;
}

Result<std::string> encode_adts(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels,
                                const EncodeOptions& options) {
    if (samples.empty()) return Error{ErrorKind::InvalidInput, "No audio data provided for encoding"};
    // The output given here is among the five arguments cut off next: 19 - 5 = 14 remain, ending
    // in "aac_low". A change to the tail of encode_arguments must be matched by that count.
    auto args = encode_arguments(sample_rate, channels, "pipe:1");
    // The same encoder settings, into a bare frame stream on standard output.
    args.resize(args.size() - 5);  // "-movflags" "+faststart" "-f" "mp4" output
    args.insert(args.end(), {"-f", "adts", "pipe:1"});
    const std::string_view input(reinterpret_cast<const char*>(samples.data()), samples.size_bytes());
    auto run = run_aac_child(std::move(args), input, options);
    if (!run) return std::move(run).error();
    return std::move(run->out);
}

Result<void> mux_adts(std::string_view frames, std::uint32_t sample_rate, std::uint32_t priming_samples,
                      const fs::path& output, const EncodeOptions& options) {
    std::vector<std::string> args;
    // An input option, so it has to stand before "-i". 1024 priming samples at 48000 Hz give
    // "-0.021333", which puts the first real sample at time 0.
    if (priming_samples > 0)
        args.insert(args.end(), {"-itsoffset", fmt::format("-{:.6f}", double(priming_samples) / sample_rate)});
    // Without "disabled" the muxer moves the delay's frames to time 0 and writes no edit list.
    args.insert(args.end(), {"-f", "aac", "-i", "pipe:0", "-c", "copy", "-avoid_negative_ts", "disabled", "-movflags",
                             "+faststart", "-f", "mp4", "-y", output_argument(output)});
    auto run = run_aac_child(std::move(args), frames, options);
    if (!run) return std::move(run).error();
    return {};
}

Result<double> leading_priming_seconds(const fs::path& file) {
    auto opened = MediaInput::open(file, "mp4");
    auto* input = std::get_if<MediaInput>(&opened);
    if (!input) return Error{ErrorKind::Io, fmt::format("'{}' is unreadable: {}", file.string(), std::get<OpenError>(opened).text)};
    const AVStream* track = input->audio_track();
    if (!track) return Error{ErrorKind::InvalidInput, fmt::format("'{}' holds no audio track", file.string())};
    struct FreePacket {
        void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
    };
    std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    if (!packet) return Error{ErrorKind::Io, "out of memory"};
    while (av_read_frame(input->context(), packet.get()) >= 0) {
        const bool ours = packet->stream_index == track->index;
        const auto pts = packet->pts;
        // The two values needed were copied out before this, so the packet can be emptied on each
        // pass, ready for the next read.
        av_packet_unref(packet.get());
        if (!ours) continue;
        // The track's first packet decides alone: a pts of -1024 in a 1/48000 time base gives
        // 0.021333 seconds, while a missing or non-negative pts means no delay.
        if (pts == AV_NOPTS_VALUE || pts >= 0) return 0.0;
        return -double(pts) * av_q2d(track->time_base);
    }
    return 0.0;
}

}  // namespace ql::persistence
