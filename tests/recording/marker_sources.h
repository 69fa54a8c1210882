#pragma once
// Two sources that sound markers at known times of a recording, on a private PulseAudio daemon:
// a microphone that hands over its audio in bursts of one second (a pipe source fed only once
// each second of its audio has passed, as a device that buffers does) and the computer's audio
// played into a sink in 10 ms blocks. Both carry a quiet hum, so captured silence and missing
// audio can be told apart, and a loud 1 kHz marker of 50 ms where asked.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ql::recording::markers {

inline constexpr int RATE = 48000;
inline constexpr float HUM = 0.05f;
inline constexpr float MARKER = 0.5f;

// Seconds on the recording's time line (pauses left out).
using RecordingClock = std::function<double()>;

// Returns once the clock has reached `at`.
void wait_for_clock_at(const RecordingClock& clock, double at);

// Writes bursts into the pipe source's FIFO: the first once the clock has reached `first`, then
// one each second, each holding the second before (the first, `from_start`, all the time since
// the recording began). A burst marked (k > 0) sounds its marker half a second in. Returns the
// times the markers were captured, on the stream's own clock (its first burst ends when it was
// written).
std::vector<double> feed_bursty_microphone(const std::filesystem::path& fifo, const RecordingClock& clock,
                                           double first, int bursts, const std::vector<int>& marked,
                                           bool from_start);

// Plays the hum into a sink until stopped, with a marker at each whole second of the clock;
// `played` gets the time each marker was written to the sink.
class SystemMarkers {
public:
    SystemMarkers(std::string sink, RecordingClock clock);
    ~SystemMarkers();  // stops and joins
    std::vector<double> played() const;
    bool failed() const { return failed_.load(); }

private:
    void run();
    std::string sink_;
    RecordingClock clock_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex mutex_;
    std::vector<double> played_;
    std::thread thread_;
};

// The start of the first marker in [from, to) seconds of `samples`, or a negative number.
double marker_onset(const std::vector<float>& samples, int rate, double from, double to);

}  // namespace ql::recording::markers
