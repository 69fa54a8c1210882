/*
 * Decodes audio files with libav into interleaved float samples. Opening pre-converts some formats
 * to a temporary WAV, then sets up demuxer, decoder and converter in one State. Each call of next
 * reads packets until frames come out; take_frames hands them to Converter, which appends to
 * State::out, and that buffer is swapped to the caller. The first decoded frame fixes rate and
 * channels for the whole run, so the getters for them return 0 before it. decode_audio_file runs
 * the same loop and gathers the blocks into one vector.
 */
#include "audio_files/audio_decoder.h"

#include <algorithm>
#include <limits>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "persistence/ffmpeg/audio_duration.h"
#include "audio_files/ffmpeg_preconversion.h"
#include "persistence/ffmpeg/media_input.h"
#include "common/log.h"
#include "platform/process/memory_advice.h"
#include "shared/text_utils.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::decoder";
namespace fs = std::filesystem;

// Reserving more than this from metadata is not trusted (a header can claim anything).
constexpr std::uint64_t MAX_RESERVED_SAMPLES = std::uint64_t{1} << 31;

// The libav free functions take the address of a pointer and null it. In these deleters that
// pointer is the by-value parameter, so the owner's own copy is not touched.
struct CodecFree {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct SwrFree {
    void operator()(SwrContext* s) const noexcept { swr_free(&s); }
};

std::string lower(std::string s) {
    // Only A to Z change, by adding 32 ('W' is 87, 'w' is 119), so the result does not depend on
    // the locale and UTF-8 bytes pass through.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

// Gives a layout the resampler can work with: an unspecified or invalid one is replaced by the
// default for its channel count, so 2 unnamed channels become stereo. The result may own memory,
// and whoever receives it must call av_channel_layout_uninit.
AVChannelLayout usable_layout(const AVChannelLayout& in) {
    AVChannelLayout out{};
    if (in.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&in) == 0)
        av_channel_layout_default(&out, in.nb_channels);
    else
        av_channel_layout_copy(&out, &in);
    return out;
}

// Turns decoded buffers into interleaved float at the format of the first buffer.
class Converter {
public:
    explicit Converter(std::vector<float>& out, bool count_only) : out_(out), count_only_(count_only) {}
    ~Converter() { av_channel_layout_uninit(&out_layout_); }

    std::uint16_t channels() const { return static_cast<std::uint16_t>(out_layout_.nb_channels); }
    std::uint32_t rate() const { return rate_; }
    std::uint64_t frames() const { return frames_; }
    // The rate doubles as the started flag; it is 0 until start has run.
    bool started() const { return rate_ != 0; }

    // Must run once, before the first push: push compares with and converts to what is stored
    // here, and the channel count sizes each append.
    void start(const AVFrame& first) {
        out_layout_ = usable_layout(first.ch_layout);
        rate_ = static_cast<std::uint32_t>(first.sample_rate);
    }

    Result<void> push(const AVFrame& f) {
        if (f.nb_samples <= 0) return {};
        const bool same_shape = f.sample_rate == static_cast<int>(rate_) && f.ch_layout.nb_channels == channels();
        // Packed float of the right shape is already the output format, so it is copied without
        // the resampler.
        if (same_shape && f.format == AV_SAMPLE_FMT_FLT) {
            append(reinterpret_cast<const float*>(f.extended_data[0]), f.nb_samples);
            return {};
        }
        // Planar float in the output's own layout (what AAC, MP3 and Opus decoders give) only
        // needs its channels interleaved, which is exactly what the converter would do.
        if (same_shape && f.format == AV_SAMPLE_FMT_FLTP && same_layout(f)) {
            append_planar(f);
            return {};
        }
        // All other input goes through the resampler, set up anew only when the input's shape
        // changes.
        if (auto ok = configure(f); !ok) return ok;
        // An upper bound that includes samples held from earlier calls. 1024 frames from 48000 to
        // 44100 Hz give about 941, and the exact number is what swr_convert returns, so only n
        // frames are appended.
        const int room = swr_get_out_samples(swr_.get(), f.nb_samples);
        if (room < 0) return Error{ErrorKind::Internal, persistence::av_error_text(room)};
        auto* dst = buffer_for(room);
        const int n = swr_convert(swr_.get(), &dst, room, const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples);
        if (n < 0) return Error{ErrorKind::Internal, persistence::av_error_text(n)};
        append(reinterpret_cast<const float*>(dst), n);
        return {};
    }

    // What a resampling converter still holds.
    void flush() {
        if (!swr_) return;
        const int room = swr_get_out_samples(swr_.get(), 0);
        if (room <= 0) return;
        auto* dst = buffer_for(room);
        // A null input tells the resampler to hand out its delayed tail.
        const int n = swr_convert(swr_.get(), &dst, room, nullptr, 0);
        if (n > 0) append(reinterpret_cast<const float*>(dst), n);
    }

private:
    Result<void> configure(const AVFrame& f) {
        // Keeping the resampler across frames of one shape matters beyond speed: it holds samples
        // between calls, and a new one for each frame would lose them.
        if (swr_ && f.format == in_format_ && f.sample_rate == in_rate_ && f.ch_layout.nb_channels == in_channels_)
            return {};
        // The old resampler is about to be replaced, so its held samples are taken out first or
        // they would be lost.
        flush();
        AVChannelLayout in_layout = usable_layout(f.ch_layout);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &out_layout_, AV_SAMPLE_FMT_FLT, static_cast<int>(rate_), &in_layout,
                                     static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
        // The resampler has its own copy of the layout by now, so this one can be released on
        // success and failure alike.
        av_channel_layout_uninit(&in_layout);
        swr_.reset(raw);
        if (rc >= 0) rc = swr_init(swr_.get());
        if (rc < 0) {
            // Dropping the half-made resampler makes the next call configure again and keeps flush
            // from using it.
            swr_.reset();
            return Error{ErrorKind::Internal, persistence::av_error_text(rc)};
        }
        in_format_ = f.format;
        in_rate_ = f.sample_rate;
        in_channels_ = f.ch_layout.nb_channels;
        return {};
    }

    // The conversion buffer: sized once from the first buffer, grown only for a larger one.
    std::uint8_t* buffer_for(int frames) {
        // Counted in floats, not frames: 941 stereo frames need 1882.
        const std::size_t need = static_cast<std::size_t>(frames) * channels();
        if (scratch_.size() < need) scratch_.resize(need);
        return reinterpret_cast<std::uint8_t*>(scratch_.data());
    }

    bool same_layout(const AVFrame& f) const {
        // The frame's layout is normalised as start did for the output; otherwise an unspecified
        // stereo input would not compare equal to the stereo stored for it.
        AVChannelLayout in = usable_layout(f.ch_layout);
        const bool same = av_channel_layout_compare(&in, &out_layout_) == 0;
        av_channel_layout_uninit(&in);
        return same;
    }

    void append(const float* data, int frames) {
        // Counted before the count_only exit, because next and the duration rely on this number
        // even when no samples are kept.
        frames_ += static_cast<std::uint64_t>(frames);
        if (count_only_) return;
        const std::size_t n = static_cast<std::size_t>(frames) * channels();
        out_.insert(out_.end(), data, data + n);
    }

    void append_planar(const AVFrame& f) {
        const auto frames = static_cast<std::size_t>(f.nb_samples);
        frames_ += frames;
        if (count_only_) return;
        const std::size_t ch = channels();
        // A single plane is already in interleaved order, so it is copied in one go.
        if (ch == 1) {
            const auto* plane = reinterpret_cast<const float*>(f.extended_data[0]);
            out_.insert(out_.end(), plane, plane + frames);
            return;
        }
        const std::size_t base = out_.size();
        // The resize comes before taking the pointer, as it may move the storage.
        out_.resize(base + frames * ch);
        float* dst = out_.data() + base;
        for (std::size_t c = 0; c < ch; ++c) {
            const auto* plane = reinterpret_cast<const float*>(f.extended_data[c]);
            // Channel c of frame i lands at i * ch + c: in stereo, the right sample of frame 3
            // goes to index 7.
            for (std::size_t i = 0; i < frames; ++i) dst[i * ch + c] = plane[i];
        }
    }

    // Refers to the vector in State, which must outlive this object and stay at its address;
    // swapping its contents is fine.
    std::vector<float>& out_;
    bool count_only_;
    AVChannelLayout out_layout_{};
    std::uint32_t rate_ = 0;
    std::uint64_t frames_ = 0;
    std::unique_ptr<SwrContext, SwrFree> swr_;
    // The input shape swr_ was set up for, meaningful only while swr_ is set.
    int in_format_ = -1, in_rate_ = 0, in_channels_ = 0;
    std::vector<float> scratch_;
};

}  // namespace

// Expects the extension without its dot: "WebM" matches, ".webm" does not.
bool needs_preconversion(const std::string& extension) {
    const auto e = lower(extension);
    return e == "webm" || e == "mkv" || e == "wma";
}

// One open decode of a file: the pre-converted copy, the demuxer, the decoder and the
// converter to interleaved float. `next` fills `out` with whatever the next packets give.
struct AudioBlockDecoder::State {
    // Shared with every decoder made by reopen, so the temporary WAV lasts until the last of them
    // is gone. Declared first, it is released after input.
    std::shared_ptr<const TemporaryWav> converted;
    fs::path path;
    bool count_only = false;
    std::optional<persistence::MediaInput> input;
    // Points into the context held by input and is not owned.
    AVStream* track = nullptr;
    int meta_rate = 0;
    int meta_channels = 0;
    std::unique_ptr<AVCodecContext, CodecFree> decoder;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::vector<float> out;
    std::unique_ptr<Converter> converter;
    // Set once the end was reached and the decoder and resampler were emptied; next reads no more
    // after that.
    bool drained = false;

    // Frames of `decoder` into the converter until it wants another packet.
    void take_frames() {
        // A packet can yield no frame, one or several, so the decoder is asked until it wants more
        // input or has ended.
        for (;;) {
            const int rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) {
                log_warn(LOG_TARGET, "Error decoding packet: {}", persistence::av_error_text(rc));
                return;
            }
            if (!converter->started()) {
                // The decoded frame wins over the header, which can name another channel count or
                // rate than the decoder really produces.
                const int actual = frame->ch_layout.nb_channels;
                if (actual != meta_channels)
                    log_info(LOG_TARGET, "Channel count corrected: metadata={} actual={} (using actual)", meta_channels,
                             actual);
                if (frame->sample_rate != meta_rate)
                    log_info(LOG_TARGET, "Sample rate corrected: metadata={} actual={} (using actual)", meta_rate,
                             frame->sample_rate);
                converter->start(*frame);
            }
            // A failed conversion costs this frame only; the loop goes on with the next.
            if (auto ok = converter->push(*frame); !ok)
                log_warn(LOG_TARGET, "Error decoding packet: {}", ok.error().message);
            av_frame_unref(frame.get());
        }
    }
};

AudioBlockDecoder::AudioBlockDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move members and the destructor are defined here because unique_ptr needs the complete State
// to delete it. A moved-from decoder has no State, so it may only be assigned to or destroyed.
AudioBlockDecoder::AudioBlockDecoder(AudioBlockDecoder&&) noexcept = default;
AudioBlockDecoder& AudioBlockDecoder::operator=(AudioBlockDecoder&&) noexcept = default;
AudioBlockDecoder::~AudioBlockDecoder() = default;

Result<AudioBlockDecoder> AudioBlockDecoder::open(const std::string& path_text, const DecodeOptions& options) {
    log_info(LOG_TARGET, "Decoding audio file: {}", shared::log_text(path_text));
    fs::path path = path_text;
    std::shared_ptr<const TemporaryWav> converted;
    if (const auto ext = persistence::extension_hint(path); needs_preconversion(ext)) {
        auto temp = convert_to_temporary_wav(path, ext, options);
        if (!temp) return std::move(temp).error();
        converted = std::make_shared<const TemporaryWav>(std::move(*temp));
        // From here on the path names the WAV, and this is what State keeps.
        path = converted->path();
    }
    return open_decoded(path, std::move(converted), options.count_only);
}

// Skips the extension check: the stored path already names the WAV if there was a conversion, and
// passing the shared pointer on keeps that file in place. Position and counters start afresh.
Result<AudioBlockDecoder> AudioBlockDecoder::reopen() const {
    return open_decoded(state_->path, state_->converted, state_->count_only);
}

Result<AudioBlockDecoder> AudioBlockDecoder::open_decoded(const fs::path& path,
                                                          std::shared_ptr<const TemporaryWav> converted,
                                                          bool count_only) {
    auto state = std::make_unique<State>();
    state->converted = std::move(converted);
    state->path = path;
    state->count_only = count_only;
    auto opened = persistence::MediaInput::open(path, persistence::extension_hint(path));
    // A file that cannot be opened is an I/O error; one that opens but is not recognised counts as
    // invalid input.
    if (auto* e = std::get_if<persistence::OpenError>(&opened)) {
        if (e->where == persistence::OpenFailure::File)
            return Error{ErrorKind::Io, "Failed to open audio file '" + path.string() + "': " + e->text};
        return Error{ErrorKind::InvalidInput, "Failed to probe audio format: " + e->text};
    }
    state->input.emplace(std::move(std::get<persistence::MediaInput>(opened)));
    auto& input = *state->input;
    AVFormatContext* format = input.context();

    AVStream* track = input.audio_track();
    // Raw streams (ADTS, for one) tell their rate only in the first frames.
    if (!track || track->codecpar->sample_rate <= 0) {
        // The return code is not needed: the track is looked up again, and the two checks below
        // judge what the probe found.
        avformat_find_stream_info(format, nullptr);
        track = input.audio_track();
    }
    if (!track) return Error{ErrorKind::InvalidInput, "No audio track found in file"};
    const AVCodecParameters* par = track->codecpar;
    if (par->sample_rate <= 0) return Error{ErrorKind::InvalidInput, "Unknown sample rate"};
    state->track = track;
    state->meta_rate = par->sample_rate;
    // At least 1, so that the size estimate in decode_audio_file cannot become zero through a
    // missing channel count.
    state->meta_channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1;
    log_debug(LOG_TARGET, "Audio track: {}Hz, {} channels (from metadata)", state->meta_rate, state->meta_channels);

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return Error{ErrorKind::Unsupported,
                     std::string("Failed to create decoder: no decoder for ") + avcodec_get_name(par->codec_id)};
    state->decoder.reset(avcodec_alloc_context3(codec));
    if (!state->decoder)
        return Error{ErrorKind::Internal, "Failed to create decoder: " + persistence::av_error_text(AVERROR(ENOMEM))};
    if (int rc = avcodec_parameters_to_context(state->decoder.get(), par); rc < 0)
        return Error{ErrorKind::Internal, "Failed to create decoder: " + persistence::av_error_text(rc)};
    // Tells the decoder the unit of the packets' timestamps; it has to be set before the codec is
    // opened.
    state->decoder->pkt_timebase = track->time_base;
    if (int rc = avcodec_open2(state->decoder.get(), codec, nullptr); rc < 0)
        return Error{ErrorKind::Unsupported, "Failed to create decoder: " + persistence::av_error_text(rc)};

    state->packet.reset(av_packet_alloc());
    state->frame.reset(av_frame_alloc());
    if (!state->packet || !state->frame)
        return Error{ErrorKind::Internal, "Failed to create decoder: " + persistence::av_error_text(AVERROR(ENOMEM))};
    // The converter keeps a reference to state->out. It stays valid when the AudioBlockDecoder
    // moves, since only the pointer to the heap-allocated State changes hands.
    state->converter = std::make_unique<Converter>(state->out, count_only);
    return AudioBlockDecoder(std::move(state));
}

std::optional<double> AudioBlockDecoder::expected_frames() const {
    const AVStream* track = state_->track;
    if (track->duration == AV_NOPTS_VALUE || track->duration <= 0) return std::nullopt;
    // Ticks times seconds per tick times the header's rate: 441000 ticks of 1/44100 s at 44100 Hz
    // are 10 s, or 441000 frames.
    return static_cast<double>(track->duration) * av_q2d(track->time_base) * state_->meta_rate;
}

int AudioBlockDecoder::metadata_channels() const { return state_->meta_channels; }

bool AudioBlockDecoder::next(std::vector<float>& into) {
    State& st = *state_;
    // The caller's vector is swapped in and cleared, so its capacity is used again for this block;
    // the second swap below hands it back filled.
    st.out.swap(into);
    st.out.clear();
    const std::uint64_t before = st.converter->frames();
    // Progress is measured in frames, not by the size of out, which stays empty when only
    // counting.
    while (!st.drained && st.converter->frames() == before) {
        const int rc = av_read_frame(st.input->context(), st.packet.get());
        if (rc < 0) {
            if (rc != AVERROR_EOF) log_warn(LOG_TARGET, "Error reading packet: {}", persistence::av_error_text(rc));
            // A null packet switches the decoder to draining, which releases the frames it held
            // back. A read error ends the file the same way, keeping what was decoded so far.
            if (avcodec_send_packet(st.decoder.get(), nullptr) >= 0) st.take_frames();
            // Has to follow the last decoded frames, since they may leave samples in the
            // resampler.
            st.converter->flush();
            st.drained = true;
            break;
        }
        // Packets of other streams, such as video, are read and dropped.
        if (st.packet->stream_index == st.track->index) {
            if (const int sent = avcodec_send_packet(st.decoder.get(), st.packet.get()); sent < 0)
                log_warn(LOG_TARGET, "Error decoding packet: {}", persistence::av_error_text(sent));
            else
                st.take_frames();
        }
        // Each packet that was read is released, used or not, before the next read fills it.
        av_packet_unref(st.packet.get());
    }
    st.out.swap(into);
    // True for a last block that came from draining; the call after it finds drained set and
    // returns false.
    return st.converter->frames() != before;
}

std::uint32_t AudioBlockDecoder::sample_rate() const { return state_->converter->rate(); }
std::uint16_t AudioBlockDecoder::channels() const { return state_->converter->channels(); }
std::uint64_t AudioBlockDecoder::frames() const { return state_->converter->frames(); }

Result<DecodedAudio> decode_audio_file(const std::string& path_text, const DecodeOptions& options) {
    auto opened = AudioBlockDecoder::open(path_text, options);
    if (!opened) return std::move(opened).error();
    AudioBlockDecoder& blocks = *opened;

    DecodedAudio out;
    if (const auto frames = blocks.expected_frames(); !options.count_only && frames) {
        // The 4096 spare frames absorb a header that is slightly short: 441000 stereo frames
        // reserve (441000 + 4096) * 2 = 890192 floats. A wrong estimate costs only memory or a
        // later growth.
        const double want = (*frames + 4096.0) * blocks.metadata_channels();
        if (want > 0 && want < static_cast<double>(MAX_RESERVED_SAMPLES)) {
            out.samples.reserve(static_cast<std::size_t>(want));
            platform::prefer_huge_pages(out.samples.data(), out.samples.capacity() * sizeof(float));
        }
    }
    std::vector<float> block;
    while (blocks.next(block)) {
        if (options.count_only) continue;
        const std::size_t need = out.samples.size() + block.size();
        // A buffer that has to grow doubles, so growth stays amortised, and asks for large
        // pages since it is filled front to back.
        if (need > out.samples.capacity()) {
            out.samples.reserve(std::max(need, 2 * out.samples.capacity()));
            platform::prefer_huge_pages(out.samples.data(), out.samples.capacity() * sizeof(float));
        }
        out.samples.insert(out.samples.end(), block.begin(), block.end());
    }

    // Checked before the division below, as the rate is still 0 when nothing was decoded.
    if (blocks.frames() == 0) return Error{ErrorKind::InvalidInput, "No audio samples decoded from file"};
    out.sample_rate = blocks.sample_rate();
    out.channels = blocks.channels();
    const std::uint64_t frames = blocks.frames();
    // Frames are counted after conversion to the first frame's rate, so this holds even if the
    // rate changed midway.
    out.duration_seconds = static_cast<double>(frames) / out.sample_rate;
    log_info(LOG_TARGET, "Decoded {} samples ({:.2f}s) at {}Hz, {} channels", frames * out.channels,
             out.duration_seconds, out.sample_rate, out.channels);
    return out;  // a temporary WAV goes with the block decoder
}

}  // namespace ql::audio_files
