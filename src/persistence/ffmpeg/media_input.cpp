#include "persistence/ffmpeg/media_input.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "common/log.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;
constexpr const char* LOG_TARGET = "app_lib::audio::decoder";

// Demuxer names (as FFmpeg lists them) of mp4/m4a, wav, mp3, flac, ogg, aac, mkv/webm, wma.
constexpr const char* ALLOWED_DEMUXERS = "mov,wav,mp3,flac,ogg,aac,matroska,asf";
// No nested resource (a reference track, a playlist entry) may be opened through any protocol.
constexpr const char* NO_PROTOCOLS = "none";

int read_packet(void* opaque, std::uint8_t* buf, int size) {
    auto* f = static_cast<std::FILE*>(opaque);
    const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(size), f);
    if (n > 0) return static_cast<int>(n);
    return std::ferror(f) ? AVERROR(EIO) : AVERROR_EOF;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* f = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        const long here = std::ftell(f);
        if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return AVERROR(errno);
        const long size = std::ftell(f);
        std::fseek(f, here, SEEK_SET);
        return size;
    }
    whence &= ~AVSEEK_FORCE;
    if (std::fseek(f, static_cast<long>(offset), whence) != 0) return AVERROR(errno);
    return std::ftell(f);
}

// FFmpeg's own complaints about a file (a damaged frame, a doubtful probe) go to our log at
// debug level instead of the process's standard error; what matters reaches callers as errors.
void forward_av_log(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int print_prefix = 1;
    av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &print_prefix);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) log_debug(LOG_TARGET, "ffmpeg: {}", text);
}

// Why a path is not opened, in the system's words; empty when it may be.
std::string refuse_reason(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec) return ec.message();
    if (st.type() == fs::file_type::directory) return std::make_error_code(std::errc::is_a_directory).message();
    if (st.type() != fs::file_type::regular) return "Not a regular file";
    return {};
}

}  // namespace

struct MediaInput::Impl {
    struct FileCloser {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    ~Impl() {
        avformat_close_input(&format);  // leaves our I/O context alone (custom I/O)
        if (io) {
            av_freep(&io->buffer);  // the demuxer may have replaced the buffer we gave
            avio_context_free(&io);
        }
    }
};

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::variant<MediaInput, OpenError> MediaInput::open(const fs::path& path, const std::string& hint) {
    static std::once_flag log_once;
    std::call_once(log_once, [] { av_log_set_callback(&forward_av_log); });
    if (auto reason = refuse_reason(path); !reason.empty()) return OpenError{OpenFailure::File, reason};
    auto impl = std::make_unique<Impl>();
    impl->file.reset(std::fopen(path.c_str(), "rb"));
    if (!impl->file) return OpenError{OpenFailure::File, std::strerror(errno)};

    auto* buffer = static_cast<unsigned char*>(av_malloc(READ_BUFFER_BYTES));
    if (!buffer) return OpenError{OpenFailure::Probe, av_error_text(AVERROR(ENOMEM))};
    impl->io = avio_alloc_context(buffer, static_cast<int>(READ_BUFFER_BYTES), 0, impl->file.get(), &read_packet,
                                  nullptr, &seek);
    if (!impl->io) {
        av_free(buffer);
        return OpenError{OpenFailure::Probe, av_error_text(AVERROR(ENOMEM))};
    }

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return OpenError{OpenFailure::Probe, av_error_text(AVERROR(ENOMEM))};
    ctx->pb = impl->io;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->format_whitelist = av_strdup(ALLOWED_DEMUXERS);
    ctx->protocol_whitelist = av_strdup(NO_PROTOCOLS);
    // The name only carries the extension hint to the probe; nothing opens it.
    const std::string probe_name = hint.empty() ? std::string("input") : "input." + hint;
    if (const int rc = avformat_open_input(&ctx, probe_name.c_str(), nullptr, nullptr); rc < 0) {
        // avformat_open_input freed the context.
        return OpenError{OpenFailure::Probe, av_error_text(rc)};
    }
    impl->format = ctx;
    return MediaInput(std::move(impl));
}

MediaInput::MediaInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaInput::MediaInput(MediaInput&&) noexcept = default;
MediaInput& MediaInput::operator=(MediaInput&&) noexcept = default;
MediaInput::~MediaInput() = default;

AVFormatContext* MediaInput::context() const { return impl_->format; }

AVStream* MediaInput::audio_track() const {
    for (unsigned i = 0; i < impl_->format->nb_streams; ++i) {
        AVStream* s = impl_->format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE) return s;
    }
    return nullptr;
}

}  // namespace ql::persistence
