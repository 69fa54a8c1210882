#include "audio_files/audio_duration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "common/log.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::decoder";

struct InputCloser {
    void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace

Result<double> get_audio_duration(const std::string& path) {
    // The open error is the file system's own, told apart from a format the prober refuses.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return Error{ErrorKind::Io, std::string("Failed to open audio file: ") + std::strerror(errno)};
    }

    AVFormatContext* raw = nullptr;
    if (const int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
        return Error{ErrorKind::InvalidInput, "Failed to probe audio format: " + av_error_text(rc)};
    InputPtr input(raw);

    const AVStream* track = nullptr;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE) {
            track = input->streams[i];
            break;
        }
    }
    if (!track) return Error{ErrorKind::InvalidInput, "No audio track found in file"};
    if (track->codecpar->sample_rate <= 0) return Error{ErrorKind::InvalidInput, "Unknown sample rate"};
    if (track->duration == AV_NOPTS_VALUE || track->duration < 0)
        return Error{ErrorKind::InvalidInput, "Frame count not available in metadata"};

    const double seconds = static_cast<double>(track->duration) * av_q2d(track->time_base);
    log_debug(LOG_TARGET, "Probed audio duration: {:.2f}s", seconds);
    return seconds;
}

}  // namespace ql::audio_files
