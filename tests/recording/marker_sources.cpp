/*
 * Produces test audio whose markers can be found again in a recording. Both sources lay short 1000
 * Hz bursts over a constant 300 Hz hum and note the recording-clock time of each: one writes
 * one-second bursts into a microphone FIFO, the other plays to a sink from its own thread.
 * marker_onset then finds a marker in recorded samples, so a test can compare the two times.
 */
#include "marker_sources.h"

#include <fcntl.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ql::recording::markers {
namespace {

float marker_sample(std::size_t i, std::size_t marker_at) {
    const double hum = HUM * std::sin(2.0 * std::numbers::pi * 300.0 * double(i) / RATE);
    // Outside the marker's 1/20 s (50 ms) there is hum alone.
    if (i < marker_at || i >= marker_at + RATE / 20) return float(hum);
    return float(hum + MARKER * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i - marker_at) / RATE));
}

}  // namespace

void wait_for_clock_at(const RecordingClock& clock, double at) {
    // The sources are paced by the recording's own clock, as real devices are by theirs.
    while (clock() < at) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::vector<double> feed_bursty_microphone(const std::filesystem::path& fifo, const RecordingClock& clock,
                                           double first, int bursts, const std::vector<int>& marked,
                                           bool from_start) {
    std::vector<double> captured;
    // Opening a FIFO for writing blocks until something has it open for reading.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return captured;
    wait_for_clock_at(clock, first);
    const double first_end = clock();
    std::vector<std::int16_t> burst;
    std::size_t sent = 0;
    for (int k = 0; k < bursts; ++k) {
        if (k > 0) wait_for_clock_at(clock, first_end + k);
        const bool whole_start = k == 0 && from_start;
        // With from_start the first burst holds everything since clock zero: a first_end of 2.5 s
        // gives 2.5 × RATE samples. Other bursts hold one second.
        burst.resize(whole_start ? std::size_t(std::lround(first_end * RATE)) : std::size_t(RATE));
        const bool marker = !whole_start && std::find(marked.begin(), marked.end(), k) != marked.end();
        // The fallback lies beyond any sample index reached here, so an unmarked burst is plain
        // hum.
        const std::size_t marker_at = marker ? sent + RATE / 2 : std::size_t(-1) / 2;
        for (std::size_t i = 0; i < burst.size(); ++i)
            burst[i] = std::int16_t(std::lround(32767.0f * marker_sample(sent + i, marker_at)));
        sent += burst.size();
        const char* at = reinterpret_cast<const char*>(burst.data());
        std::size_t left = burst.size() * sizeof(std::int16_t);
        while (left > 0) {
            const ssize_t n = ::write(fd, at, left);
            if (n <= 0) break;
            // A write to a pipe may take only part of the data, so the rest is sent in further
            // turns.
            at += n;
            left -= std::size_t(n);
        }
        // With first_end 2 and k 3, the burst handed over at 5 s covers 4 to 5 s and its marker
        // starts halfway, at 4.5 s.
        if (marker) captured.push_back(first_end + k - 0.5);
    }
    ::close(fd);
    return captured;
}

// The thread starts inside the initialiser list, so the members run() uses must be initialised
// before thread_.
SystemMarkers::SystemMarkers(std::string sink, RecordingClock clock)
    : sink_(std::move(sink)), clock_(std::move(clock)), thread_([this] { run(); }) {}

SystemMarkers::~SystemMarkers() {
    stop_ = true;
    thread_.join();
}

std::vector<double> SystemMarkers::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

void SystemMarkers::run() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, RATE, 1};
    const std::uint32_t unset = std::uint32_t(-1);
    // Only the target length is set, to 20 ms; the server chooses the rest.
    const pa_buffer_attr attr{unset, std::uint32_t(pa_usec_to_bytes(20'000, &spec)), unset, unset, unset};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "markers", PA_STREAM_PLAYBACK, sink_.c_str(), "system markers",
                                      &spec, nullptr, &attr, &error);
    if (!stream) {
        failed_ = true;
        return;
    }
    constexpr std::size_t BLOCK = RATE / 100;
    std::vector<float> block(BLOCK);
    std::size_t written = 0;
    std::size_t marker_at = std::size_t(-1) / 2;
    // Markers fall due on whole seconds: at 3.4 the next is 4.0.
    double next_marker = std::floor(clock_()) + 1.0;
    while (!stop_) {
        // Blocks behind a short buffer, so the marker reaches the sink when it is written; the
        // sink's monitor hands it on as the sink renders it, ahead of the sink's own latency.
        const double handed_at = clock_();
        if (handed_at >= next_marker) {
            // Kept across turns, since a 50 ms marker spans five blocks of 10 ms.
            marker_at = written;
            std::lock_guard lock(mutex_);
            played_.push_back(handed_at);
            next_marker = std::floor(handed_at) + 1.0;
        }
        for (std::size_t i = 0; i < BLOCK; ++i) block[i] = marker_sample(written + i, marker_at);
        if (pa_simple_write(stream, block.data(), BLOCK * sizeof(float), &error) < 0) {
            failed_ = true;
            break;
        }
        written += BLOCK;
    }
    pa_simple_free(stream);
}

// Returns the time in seconds of the first sample louder than 0.3 between from and to, or -1 if
// there is none. Negative bounds count as 0, and the end is cut to the recording's length.
double marker_onset(const std::vector<float>& samples, int rate, double from, double to) {
    const auto begin = std::size_t(std::max(0.0, from) * rate);
    const auto end = std::min(samples.size(), std::size_t(std::max(0.0, to) * rate));
    for (std::size_t i = begin; i < end; ++i)
        if (std::fabs(samples[i]) > 0.3f) return double(i) / rate;
    return -1.0;
}

}  // namespace ql::recording::markers
