#pragma once
// The two sources of a recording, buffered apart and cut into windows of 600 ms that are
// aligned on one time line: samples since the recording started, pauses left out.
//
// Each block lands where it was captured: a block handed over at time t with n samples began
// at t - n (a device delivers its audio after it captured it, however long its bursts). So a
// source whose stream starts late, stops, or comes back on another device is padded with
// zeros up to where its audio begins, and a burst that arrives late lands beside the other
// side's audio of the same moment, not after it. Within a stream the samples stay one after
// another (a late block is scheduling jitter, not a gap); an earlier start that a later block
// reveals (the rest of a burst handed over in pieces) takes back zeros put in before it, or
// before the first cut moves the time line's start back, so the mixed audio begins with the
// earliest audio captured. A cut waits, for the source's grace and one more burst, while a
// stream placed afresh may still move back.
//
// A lagging source is waited for as long as its own bursts can take (a grace learnt from how
// far behind the other side it has fallen before it delivered, first a long one for a source
// that has delivered nothing yet); beyond that grace it is padded with zeros, up to the time
// that passed less the grace. A source without a stream is padded at once.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/device_type.h"

namespace ql::audio_pipeline {

class MixRingBuffer {
public:
    explicit MixRingBuffer(std::uint32_t sample_rate);

    std::size_t window() const { return window_; }  // samples in 600 ms
    std::size_t limit() const { return limit_; }    // 8 windows
    std::size_t mic_len() const { return mic_.queue.size(); }
    std::size_t sys_len() const { return sys_.queue.size(); }
    // How long a source may lag before it is padded, in samples.
    std::size_t grace(audio::DeviceType type) const;
    // The time line position of the next sample a cut hands out.
    std::uint64_t position() const { return out_; }

    // A source with no stream is never waited for.
    void set_present(audio::DeviceType type, bool present);

    // Appends to the source's queue; beyond the limit the oldest samples are dropped (logged).
    // `handed_over_at`: seconds on the time line when the block was handed over, negative
    // when unknown (the block then follows the source's previous one). `new_stream`: the
    // first block of a stream, which starts where it was captured whatever came before.
    void push_samples(audio::DeviceType type, std::span<const float> samples, double handed_over_at = -1.0,
                      bool new_stream = false);

    // The next aligned (microphone, system) window pair, each exactly window() samples, or
    // nothing while a window cannot be cut yet.
    std::optional<std::pair<std::vector<float>, std::vector<float>>> mix_sources();

    // At the end of the input: what is left, as pairs of equal length (at most a window, the
    // shorter source zero-padded); nothing once both queues are empty.
    std::optional<std::pair<std::vector<float>, std::vector<float>>> take_remaining();

private:
    // Both queues begin at out_ on the time line.
    struct Source {
        std::deque<float> queue;
        std::size_t largest_lag = 0;  // behind the other side when it delivered, at most
        bool delivered = false;
        bool present = true;
        // The last stretch of zeros put in for this source, [pad_begin, pad_end) on the time
        // line: what an earlier start may take back while it is still buffered.
        std::uint64_t pad_begin = 0;
        std::uint64_t pad_end = 0;
        std::uint64_t run_begin = 0;  // where the stream placed last afresh begins

        // The stream's first hand-over and the samples it has handed over since: more audio
        // than time passed is a burst it delivers at once.
        std::int64_t stream_first = 0;
        std::uint64_t stream_samples = 0;
    };
    std::uint64_t end_of(const Source& s) const { return out_ + s.queue.size(); }
    std::size_t grace_of(const Source& s) const;
    void pad_to(Source& s, std::uint64_t position);
    void take_back_padding(Source& s, std::uint64_t start);
    void place(Source& s, Source& other, std::size_t count, double handed_over_at, bool new_stream);
    void pad_if_missing(Source& s, std::uint64_t now);
    std::uint64_t firm_end(const Source& s, std::uint64_t now) const;
    void drop_overflow(Source& s, bool system);
    std::vector<float> take(Source& s, std::size_t count, std::size_t length);

    std::uint32_t rate_;
    std::size_t window_;
    std::size_t limit_;
    std::uint64_t out_ = 0;     // time line position of both queues' first sample
    std::uint64_t latest_ = 0;  // the latest hand-over seen, on the time line
    bool cut_ = false;          // a window has been handed out: out_ no longer moves back
    Source mic_;
    Source sys_;
};

// mixed[i] = mic[i] + sys[i], magnitudes above 1 clipped to ±1 (NaN stays).
std::vector<float> mix_window(const std::vector<float>& mic, const std::vector<float>& sys);

}  // namespace ql::audio_pipeline
