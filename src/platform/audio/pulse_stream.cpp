/*
 * Opens capture and playback streams and moves samples between the server and the caller's
 * callbacks. open_stream checks the config, connects, creates a PulseStream and, under the
 * connection's lock, lets it open and wait for the server's verdict. Streams start corked, so
 * play() must be called before sound flows. After that on_read and on_write do the work on the
 * mainloop thread with the lock held. A failure while opening comes back as a return value; a
 * later loss goes to the error callback.
 */
#include "platform/audio/pulse_stream.h"

#include <pulse/pulseaudio.h>

#include <atomic>

#include <fmt/format.h>

#include "platform/audio/pulse_mainloop.h"

namespace ql::platform::audio {

namespace {

constexpr pa_usec_t CAPTURE_FRAGMENT_USEC = 10'000;  // one block per 10 ms
// Used when the config fixes no buffer size. For stereo F32 at 48000 Hz, 40 ms is 1920 frames of 8
// bytes, or 15360 bytes.
constexpr pa_usec_t PLAYBACK_TARGET_USEC = 40'000;

// The little-endian forms are requested whatever the device uses. U8 is accepted here although the
// host does not offer it as a device format.
Result<pa_sample_format_t> to_pulse_format(SampleFormat f) {
    switch (f) {
        case SampleFormat::I16: return PA_SAMPLE_S16LE;
        case SampleFormat::I32: return PA_SAMPLE_S32LE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
        case SampleFormat::U8: return PA_SAMPLE_U8;
        default:
            return Error{ErrorKind::Unsupported,
                         fmt::format("Unsupported sample format: {}", sample_format_name(f))};
    }
}

// Passes on the Unsupported error for a format with no counterpart; zero channels or a zero rate
// give InvalidInput.
Result<pa_sample_spec> to_spec(const StreamConfig& config) {
    auto format = to_pulse_format(config.format);
    if (!format) return std::move(format).error();
    pa_sample_spec ss{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels == 0 || config.sample_rate == 0 || !pa_sample_spec_valid(&ss))
        return Error{ErrorKind::InvalidInput,
                     fmt::format("invalid stream configuration: {} channels at {} Hz",
                                 config.channels, config.sample_rate)};
    return ss;
}

// Owns one server stream and the connection it runs on. The mainloop thread uses the object
// through raw pointers given to libpulse, so it must stay at one address, and it must not be
// destroyed from one of its own callbacks.
class PulseStream : public AudioStream {
public:
    PulseStream(std::unique_ptr<PulseMainloop> conn, SampleFormat format, StreamErrorCallback on_error)
        : conn_(std::move(conn)), format_(format), on_error_(std::move(on_error)) {}

    // stream_ is null when creation failed, and then only the connection has to go. Otherwise the
    // callbacks are removed under the lock before disconnecting, so closing on purpose is not
    // reported as an error.
    ~PulseStream() override {
        if (stream_) {
            PulseMainloop::Lock lock(*conn_);
            closing_ = true;
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        // Must be outside the lock, because it joins the thread. Doing it here, and not leaving it
        // to member destruction, ends the thread while the stored callbacks still exist.
        conn_.reset();  // joins the callback thread
    }

    Result<void> play() override { return cork(false); }
    Result<void> pause() override { return cork(true); }

    // Lock held. Creates the stream and waits until the server accepts or refuses it.
    Result<void> open_record(const std::string& source, const pa_sample_spec& ss,
                             InputDataCallback on_data) {
        on_data_ = std::move(on_data);
        if (auto r = create(ss, "Quorumlane capture"); !r) return r;
        // Set before connecting, so the first data cannot arrive without a handler.
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_buffer_attr attr{};
        // The largest 32-bit value tells the server to choose for itself; only fragsize is set for
        // capture.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // For stereo F32 at 48000 Hz, 10 ms is 480 frames of 8 bytes, so 3840 bytes per fragment.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(CAPTURE_FRAGMENT_USEC, &ss));
        // Corked means nothing is recorded before play(). With DONT_MOVE the server does not shift
        // the stream to another device, so losing the device ends the stream and reaches on_state.
        // ADJUST_LATENCY lets the server tune the device's latency to the requested size.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
            return failure("open the capture stream");
        return wait_ready("open the capture stream");
    }

    Result<void> open_playback(const std::string& sink, const pa_sample_spec& ss,
                               std::optional<std::uint32_t> fixed_frames, OutputDataCallback on_data) {
        on_fill_ = std::move(on_data);
        // on_write divides by a size made from this, so it has to be set before the write callback
        // can run.
        frame_values_ = ss.channels;
        if (auto r = create(ss, "Quorumlane playback"); !r) return r;
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
        pa_buffer_attr attr{};
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(PLAYBACK_TARGET_USEC, &ss));
        // A fixed size replaces the 40 ms target: 512 frames of stereo F32 become 4096 bytes. The
        // server treats it as a target, so on_write may still be asked for other amounts.
        if (fixed_frames) attr.tlength = static_cast<std::uint32_t>(*fixed_frames * pa_frame_size(&ss));
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0)
            return failure("open the playback stream");
        return wait_ready("open the playback stream");
    }

    PulseMainloop& connection() { return *conn_; }

private:
    Result<void> create(const pa_sample_spec& ss, const char* name) {
        stream_ = pa_stream_new(conn_->context(), name, &ss, nullptr);
        if (!stream_) return failure("create the stream");
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        return {};
    }

    // The wait also ends when the stream has failed, so its result is not used and the state is
    // read again.
    Result<void> wait_ready(const char* what) {
        conn_->wait_for([&] {
            auto st = pa_stream_get_state(stream_);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        });
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return failure(what);
        // From here on on_state reports a loss through the error callback; before this the caller
        // gets it from failure().
        ready_ = true;
        return {};
    }

    // Needs the lock, and must be called before another wait resets the timeout flag. The timeout
    // is checked first because an unanswered request leaves no matching error in the context.
    Error failure(const char* what) const {
        if (conn_->timed_out())
            return Error{ErrorKind::Timeout, fmt::format("{}: {}", what, PulseMainloop::no_answer_text())};
        int err = pa_context_errno(conn_->context());
        ErrorKind kind = ErrorKind::Io;
        std::string text = pa_strerror(err);
        // An unknown name and a killed stream both mean that the device is gone, so they share
        // NotFound and callers can tell them from other I/O errors.
        if (err == PA_ERR_NOENTITY || err == PA_ERR_KILLED) {
            kind = ErrorKind::NotFound;
            text = fmt::format("The requested device is no longer available ({})", text);
        } else if (err == PA_ERR_ACCESS) {
            text = fmt::format("access denied ({})", text);
        }
        return Error{kind, fmt::format("{}: {}", what, text)};
    }

    // Takes the lock itself, so play() and pause() must not be called from the stream's callbacks,
    // which already run with it held.
    Result<void> cork(bool pause) {
        PulseMainloop::Lock lock(*conn_);
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return Error{ErrorKind::Io, "The requested device is no longer available"};
        int success = 0;
        // Lives on this stack frame. run() returns only once the callback has run or been
        // cancelled, so the pointers do not outlive it.
        struct Ctx {
            PulseMainloop* loop;
            int* success;
        } ctx{conn_.get(), &success};
        auto* op = pa_stream_cork(
            stream_, pause ? 1 : 0,
            [](pa_stream*, int ok, void* ud) {
                auto* c = static_cast<Ctx*>(ud);
                *c->success = ok;
                c->loop->signal();
            },
            &ctx);
        // A completed operation with success still 0 is a refusal by the server, and counts as a
        // failure too.
        if (!conn_->run(op) || !success)
            return failure(pause ? "pause the stream" : "start the stream");
        return {};
    }

    static void on_state(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        // Comes before the early returns because wait_ready() depends on this wakeup while ready_
        // is still false.
        self->conn_->signal();
        auto st = pa_stream_get_state(s);
        // Skips closing on purpose, failures while opening, and a second report of the same loss.
        if (self->closing_ || !self->ready_ || self->error_reported_) return;
        if (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED) return;
        self->error_reported_ = true;
        std::string text;
        // A context that is still ready means only this stream ended, as when its device is
        // removed; otherwise the whole connection is gone.
        if (self->conn_->is_ready())
            text = fmt::format("The requested device is no longer available ({})",
                               self->conn_->last_error());
        else
            text = fmt::format("stream failed: the connection to the audio server was lost ({})",
                               self->conn_->last_error());
        if (self->on_error_) self->on_error_(text);
    }

    static void on_read(pa_stream* s, std::size_t, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        const std::size_t bytes_per_sample = sample_format_bytes(self->format_);
        // Several fragments may be queued at one call, so it reads until none is left.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0) {
                if (self->on_error_) self->on_error_(fmt::format(
                    "stream failed: read: {}", self->conn_->last_error()));
                return;
            }
            // Nothing was handed out, so there is nothing to drop.
            if (n == 0) return;
            // A hole (data lost on the server side) carries no samples.
            if (data && self->on_data_)
                self->on_data_(InputBlock{self->format_, data, n / bytes_per_sample});
            // Needed for a hole as well, or the next peek would return the same fragment. The data
            // pointer is invalid after this, so the data callback must copy what it wants to keep.
            // The block's count is in single values: 3840 bytes of F32 are 960 values, or 480
            // stereo frames.
            pa_stream_drop(s);
        }
    }

    static void on_write(pa_stream* s, std::size_t nbytes, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        void* buf = nullptr;
        // Passed in as the wanted size and changed to what the server's buffer really offers, so
        // only n counts from here on.
        std::size_t n = nbytes;
        if (pa_stream_begin_write(s, &buf, &n) < 0 || !buf) return;
        const std::size_t frame_bytes = sizeof(float) * self->frame_values_;
        // Keeps whole frames only. With stereo floats a frame is 8 bytes, so 1003 bytes become
        // 1000, which is a span of 250 values.
        n -= n % frame_bytes;
        if (n == 0) {
            // Gives back the buffer taken by pa_stream_begin_write, since no write follows.
            pa_stream_cancel_write(s);
            return;
        }
        // The callback writes straight into the buffer that is sent, and all of the span goes out,
        // so it has to fill in silence where it has no sound.
        if (self->on_fill_) self->on_fill_(std::span<float>(static_cast<float*>(buf), n / sizeof(float)));
        pa_stream_write(s, buf, n, nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::unique_ptr<PulseMainloop> conn_;
    SampleFormat format_;
    StreamErrorCallback on_error_;
    InputDataCallback on_data_;
    OutputDataCallback on_fill_;
    // Values per frame, which is the channel count; set by open_playback and used only for
    // playback.
    std::size_t frame_values_ = 1;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;           // mainloop lock
    bool closing_ = false;         // mainloop lock
    bool error_reported_ = false;  // mainloop lock
};

// Shared opening steps for both directions. The config is checked first, so a bad one fails
// without contacting the server.
template <class Open>
Result<std::unique_ptr<AudioStream>> open_stream(const StreamConfig& config,
                                                 StreamErrorCallback on_error, Open open) {
    auto ss = to_spec(config);
    if (!ss) return std::move(ss).error();
    auto conn = PulseMainloop::connect("Quorumlane stream");
    if (!conn) return std::move(conn).error();
    auto stream = std::make_unique<PulseStream>(std::move(*conn), config.format, std::move(on_error));
    // Kept outside the locked block so that on failure the lock is released before the stream is
    // destroyed, which locks again and joins the thread.
    Result<void> opened;
    {
        PulseMainloop::Lock lock(stream->connection());
        opened = open(*stream, *ss);
    }
    if (!opened) return std::move(opened).error();
    return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace

Result<std::unique_ptr<AudioStream>> open_pulse_input_stream(const std::string& source_id,
                                                             const StreamConfig& config,
                                                             InputDataCallback on_data,
                                                             StreamErrorCallback on_error) {
    // Capturing by reference is enough, because open_stream calls this at most once and before it
    // returns; on_data is moved into the stream at that point.
    return open_stream(config, std::move(on_error), [&](PulseStream& s, const pa_sample_spec& ss) {
        return s.open_record(source_id, ss, std::move(on_data));
    });
}

Result<std::unique_ptr<AudioStream>> open_pulse_output_stream(const std::string& sink_id,
                                                              const StreamConfig& config,
                                                              OutputDataCallback on_data,
                                                              StreamErrorCallback on_error) {
    // on_write hands out a span of float, so playback takes F32 only, while capture takes any
    // format that to_pulse_format accepts.
    if (config.format != SampleFormat::F32)
        return Error{ErrorKind::Unsupported,
                     fmt::format("Unsupported sample format: {}", sample_format_name(config.format))};
    return open_stream(config, std::move(on_error), [&](PulseStream& s, const pa_sample_spec& ss) {
        return s.open_playback(sink_id, ss, config.fixed_buffer_frames, std::move(on_data));
    });
}

}  // namespace ql::platform::audio
