#pragma once
// The length of an audio file without decoding: from its headers, or, where the headers give
// none (Matroska/WebM, raw AAC, MP3 without a Xing header), from its packets.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace ql::persistence {

struct TrackFacts {
    std::uint32_t sample_rate = 0;
    std::uint64_t frames = 0;  // seconds × rate, rounded
    double seconds = 0.0;
};

// The extension without its dot, as written; empty when there is none.
std::string extension_hint(const std::filesystem::path& path);

// What the headers say of the first audio track whose codec is identified. Errors (one text
// each): "Failed to open audio file: …", "Failed to probe audio format: …",
// "No audio track found in file", "Unknown sample rate", "Frame count not available in metadata".
// Reads headers, for raw streams that state their rate only in each frame (MP3, ADTS) the
// first frame, and the packets (not decoded) when the headers give no length; blocking.
Result<TrackFacts> read_track_facts(const std::filesystem::path& path);

// The seconds the packets of the first audio track span, read to the end of the file
// without decoding: a file cut short (no index, or data missing) tells less than it should.
// `hint`: the container's extension without the dot. Errors: the first three of
// read_track_facts. Blocking.
Result<double> read_packet_seconds(const std::filesystem::path& path, const std::string& hint);

// read_track_facts' seconds, with the same errors.
Result<double> get_audio_duration(const std::string& path);

}  // namespace ql::persistence
