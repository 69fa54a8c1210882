/*
 * Maps each sample format to its printable name and its byte width through two switches that must
 * both gain a case when the enum grows.
 */
#include "platform/audio/audio_types.h"

namespace ql::platform::audio {

const char* sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    return "?";
}

// Size of one channel's value, not of a frame: stereo F32 takes 2 * 4 = 8 bytes per frame.
std::size_t sample_format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
    }
    // Reached only by a value outside the enumerators; being nonzero, it can still be a divisor.
    return 1;
}

}  // namespace ql::platform::audio
