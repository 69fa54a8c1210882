#pragma once
// Plain description of audio devices, formats and stream blocks as the audio host sees them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ql::platform::audio {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", … "F64": the names used in log lines and errors.
const char* sample_format_name(SampleFormat format);
std::size_t sample_format_bytes(SampleFormat format);

enum class Direction { Input, Output };

struct BufferSizeRange {
    std::uint32_t min_frames = 0;
    std::uint32_t max_frames = 0;
};

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;  // Hz
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_size;  // what the host reported; informational
    // Output streams: the buffer asked for, in frames; none lets the server choose.
    std::optional<std::uint32_t> fixed_buffer_frames{};
};

struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_size;

    // The range at its highest sample rate.
    StreamConfig with_max_sample_rate() const {
        return StreamConfig{channels, max_sample_rate, format, buffer_size};
    }
};

// One device of the audio server. A capture device records (a real input, never the monitor
// of an output); a render device plays, and an input stream built on it records what it plays.
struct HostDevice {
    std::string id;    // the server's stable name of the device
    std::string name;  // friendly name shown to people
    bool capture = false;
    bool render = false;
    std::string loopback_id;  // render devices: the source that carries what they play
};

// One block of interleaved samples in the stream's format, valid during the callback only.
struct InputBlock {
    SampleFormat format = SampleFormat::F32;
    const void* data = nullptr;
    std::size_t samples = 0;  // values, all channels together
};

}  // namespace ql::platform::audio
