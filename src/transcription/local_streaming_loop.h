#pragma once
// The live task's own loop for the local streaming recogniser: every audio chunk goes into
// one online stream of the loaded R-ARO engine, whose growing hypothesis (the whole text
// since the recording started; no endpoints, never reset) goes to one StreamingFlow that
// cuts it into lines. The loop ends 800 ms after its input channel has closed.

#include <chrono>
#include <memory>

#include "audio/audio_chunk.h"
#include "common/result.h"
#include "platform/sherpa_onnx/sherpa_onnx_runtime.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "transcription/streaming_flow.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::transcription {

class XAsrProvider;

// A turn waits this long for audio while input is open, and this long once it is done.
inline constexpr runtime::Duration LOCAL_TURN_INTERVAL = std::chrono::milliseconds(10);
inline constexpr runtime::Duration LOCAL_DRAIN_INTERVAL = std::chrono::milliseconds(50);
// Timer turns read the stream's result only while audio came in this recently.
inline constexpr runtime::Duration LOCAL_RESULT_IDLE_LIMIT = std::chrono::seconds(2);
// How long results are still read after the end of input.
inline constexpr runtime::Duration LOCAL_FINAL_WAIT = std::chrono::milliseconds(800);
// A 16 kHz chunk whose RMS exceeds this counts as voice for the flow's pause rules.
inline constexpr float LOCAL_VOICE_RMS = 0.01f;

// The loop's state and its three kinds of turn; run_local_streaming_loop drives it from the
// input channel. Used on one thread.
class LocalStreamingLoop {
public:
    // Makes the stream on the provider's engine and the flow. Fails when the runtime gives no stream.
    static Result<std::unique_ptr<LocalStreamingLoop>> start(dispatch::AppHandle& app, const XAsrProvider& provider,
                                                             const runtime::Clock& clock = runtime::system_clock(),
                                                             FlowTranslation translation = default_flow_translation());

    // A chunk: resampled to 16 kHz, fed and decoded; its time and voice go to the flow
    // before its text does.
    void on_chunk(const audio::AudioChunk& chunk);
    // The input channel ended: the stream finishes and its last result goes to the flow.
    void on_input_end();
    // The turn's timer fired. True when the loop is over: the flow was closed and the stream destroyed.
    bool on_timer();

    // 10 ms while input is open, 50 ms after.
    runtime::Duration turn_interval() const;

    const StreamingFlow& flow() const { return flow_; }
    bool input_done() const { return input_done_; }
    runtime::TimePoint last_audio_at() const { return last_audio_at_; }

    LocalStreamingLoop(dispatch::AppHandle& app, std::unique_ptr<platform::sherpa_onnx::OnlineStream> stream,
                       const runtime::Clock& clock, FlowTranslation translation);

private:
    // The stream's current text, or none when it gives no readable result.
    std::optional<std::string> read_text() const;

    dispatch::AppHandle* app_;
    const runtime::Clock* clock_;
    std::unique_ptr<platform::sherpa_onnx::OnlineStream> stream_;
    StreamingFlow flow_;
    runtime::TimePoint last_audio_at_;
    bool input_done_ = false;
    runtime::TimePoint final_deadline_{};
};

// Runs the loop on the calling thread until 800 ms after `input` closed. Logs and returns
// at once when no stream can be made.
void run_local_streaming_loop(dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input,
                              const XAsrProvider& provider, const runtime::Clock& clock = runtime::system_clock(),
                              FlowTranslation translation = default_flow_translation());

}  // namespace ql::transcription
