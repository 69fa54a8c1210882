#include "persistence/ffmpeg/audio_duration.h"

#include <memory>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "persistence/ffmpeg/media_input.h"
#include "common/log.h"

namespace ql::persistence {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::decoder";
constexpr int RATE_PROBE_PACKETS = 32;

// Raw streams (MP3, ADTS) state their rate only in each frame's own header, which the
// demuxer leaves unread: the first frame of the track tells it. Reads a few packets, decodes
// at most one frame; 0 when none gives a rate.
int first_frame_rate(AVFormatContext* format, const AVStream* track) {
    const AVCodec* codec = avcodec_find_decoder(track->codecpar->codec_id);
    if (!codec) return 0;
    struct Free {
        void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
        void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
        void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
    };
    std::unique_ptr<AVCodecContext, Free> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, Free> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, Free> frame(av_frame_alloc());
    if (!ctx || !packet || !frame || avcodec_parameters_to_context(ctx.get(), track->codecpar) < 0 ||
        avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return 0;
    for (int i = 0; i < RATE_PROBE_PACKETS && av_read_frame(format, packet.get()) >= 0; ++i) {
        const bool ours = packet->stream_index == track->index;
        if (ours && avcodec_send_packet(ctx.get(), packet.get()) >= 0 &&
            avcodec_receive_frame(ctx.get(), frame.get()) >= 0 && frame->sample_rate > 0)
            return frame->sample_rate;
        av_packet_unref(packet.get());
    }
    return 0;
}

// The track's length from its packets, read to the end of the file without decoding: the
// furthest end (pts + duration) past the track's start, or the sum of the packet durations
// when the packets carry no times. Seconds; 0 when no packet tells.
double length_from_packets(const std::filesystem::path& path, const std::string& hint) {
    auto opened = MediaInput::open(path, hint);
    auto* input = std::get_if<MediaInput>(&opened);
    if (!input) return 0.0;
    // Raw streams (ADTS, MP3) give their packets times and lengths only once the stream's
    // parameters are known; a failure here just leaves the sum below at 0.
    (void)avformat_find_stream_info(input->context(), nullptr);
    const AVStream* track = input->audio_track();
    if (!track) return 0.0;
    struct Free {
        void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
    };
    std::unique_ptr<AVPacket, Free> packet(av_packet_alloc());
    if (!packet) return 0.0;
    std::int64_t first = AV_NOPTS_VALUE;
    std::int64_t end = AV_NOPTS_VALUE;
    std::int64_t summed = 0;
    while (av_read_frame(input->context(), packet.get()) >= 0) {
        if (packet->stream_index == track->index) {
            const std::int64_t length = packet->duration > 0 ? packet->duration : 0;
            summed += length;
            if (packet->pts != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE || packet->pts < first) first = packet->pts;
                if (end == AV_NOPTS_VALUE || packet->pts + length > end) end = packet->pts + length;
            }
        }
        av_packet_unref(packet.get());
    }
    const double tb = av_q2d(track->time_base);
    if (track->start_time != AV_NOPTS_VALUE && (first == AV_NOPTS_VALUE || track->start_time < first))
        first = track->start_time;
    if (end != AV_NOPTS_VALUE && end > first) return static_cast<double>(end - first) * tb;
    return static_cast<double>(summed) * tb;
}

// Seconds of the track, the first source that gives a length: the track's own header, the
// container's header, the packets themselves, and last a guess from the bit rate. Lengths the
// demuxer only guessed from the bit rate (raw AAC, MP3 without a Xing header) are not taken
// as given; Matroska/WebM state the length in the container only.
std::optional<double> track_seconds(const std::filesystem::path& path, const AVFormatContext* format,
                                    const AVStream* track) {
    const bool guessed = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    const bool track_given = track->duration != AV_NOPTS_VALUE && track->duration > 0;
    const bool container_given = format->duration != AV_NOPTS_VALUE && format->duration > 0;
    if (!guessed) {
        if (track_given) return static_cast<double>(track->duration) * av_q2d(track->time_base);
        if (container_given) return static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    if (const double read = length_from_packets(path, extension_hint(path)); read > 0) return read;
    if (track_given) return static_cast<double>(track->duration) * av_q2d(track->time_base);
    if (container_given) return static_cast<double>(format->duration) / AV_TIME_BASE;
    if (track->duration == 0) return 0.0;
    return std::nullopt;
}

}  // namespace

std::string extension_hint(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

Result<TrackFacts> read_track_facts(const std::filesystem::path& path) {
    auto opened = MediaInput::open(path, extension_hint(path));
    if (auto* e = std::get_if<OpenError>(&opened)) {
        if (e->where == OpenFailure::File) return Error{ErrorKind::Io, "Failed to open audio file: " + e->text};
        return Error{ErrorKind::InvalidInput, "Failed to probe audio format: " + e->text};
    }
    auto& input = std::get<MediaInput>(opened);
    const AVStream* track = input.audio_track();
    if (!track) return Error{ErrorKind::InvalidInput, "No audio track found in file"};
    int rate = track->codecpar->sample_rate;
    if (rate <= 0) rate = first_frame_rate(input.context(), track);
    if (rate <= 0) return Error{ErrorKind::InvalidInput, "Unknown sample rate"};
    const auto seconds = track_seconds(path, input.context(), track);
    if (!seconds) return Error{ErrorKind::InvalidInput, "Frame count not available in metadata"};

    TrackFacts facts;
    facts.sample_rate = static_cast<std::uint32_t>(rate);
    facts.seconds = *seconds;
    facts.frames = static_cast<std::uint64_t>(facts.seconds * facts.sample_rate + 0.5);
    return facts;
}

Result<double> read_packet_seconds(const std::filesystem::path& path, const std::string& hint) {
    auto opened = MediaInput::open(path, hint);
    if (auto* e = std::get_if<OpenError>(&opened)) {
        if (e->where == OpenFailure::File) return Error{ErrorKind::Io, "Failed to open audio file: " + e->text};
        return Error{ErrorKind::InvalidInput, "Failed to probe audio format: " + e->text};
    }
    if (!std::get<MediaInput>(opened).audio_track()) return Error{ErrorKind::InvalidInput, "No audio track found in file"};
    return length_from_packets(path, hint);
}

Result<double> get_audio_duration(const std::string& path) {
    auto facts = read_track_facts(path);
    if (!facts) return std::move(facts).error();
    log_debug(LOG_TARGET, "Probed audio duration: {:.2f}s", facts->seconds);
    return facts->seconds;
}

}  // namespace ql::persistence
