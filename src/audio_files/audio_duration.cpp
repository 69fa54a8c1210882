/*
 * Reads an audio file's length from its container metadata without decoding: read_track_facts
 * opens the file and derives seconds and frames from the track's duration, and get_audio_duration
 * returns just the seconds.
 */
#include "audio_files/audio_duration.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio_files/media_input.h"
#include "common/log.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::decoder";

}  // namespace

std::string extension_hint(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    // Drops the dot but keeps the letter case: "song.MP3" gives "MP3", and a name without an
    // extension gives an empty string.
    return ext.empty() ? ext : ext.substr(1);
}

Result<TrackFacts> read_track_facts(const std::filesystem::path& path) {
    auto opened = MediaInput::open(path, extension_hint(path));
    if (auto* e = std::get_if<OpenError>(&opened)) {
        if (e->where == OpenFailure::File) return Error{ErrorKind::Io, "Failed to open audio file: " + e->text};
        return Error{ErrorKind::InvalidInput, "Failed to probe audio format: " + e->text};
    }
    const auto& input = std::get<MediaInput>(opened);
    const AVStream* track = input.audio_track();
    if (!track) return Error{ErrorKind::InvalidInput, "No audio track found in file"};
    if (track->codecpar->sample_rate <= 0) return Error{ErrorKind::InvalidInput, "Unknown sample rate"};
    // An absent duration is an error, as nothing is decoded here to find it; zero passes.
    if (track->duration == AV_NOPTS_VALUE || track->duration < 0)
        return Error{ErrorKind::InvalidInput, "Frame count not available in metadata"};

    TrackFacts facts;
    facts.sample_rate = static_cast<std::uint32_t>(track->codecpar->sample_rate);
    facts.seconds = static_cast<double>(track->duration) * av_q2d(track->time_base);
    // Adding 0.5 before the cast rounds to the nearest frame: 1.001 s at 44100 Hz is 44144.1,
    // stored as 44144.
    facts.frames = static_cast<std::uint64_t>(facts.seconds * facts.sample_rate + 0.5);
    return facts;
}

Result<double> get_audio_duration(const std::string& path) {
    auto facts = read_track_facts(path);
    if (!facts) return std::move(facts).error();
    log_debug(LOG_TARGET, "Probed audio duration: {:.2f}s", facts->seconds);
    return facts->seconds;
}

}  // namespace ql::audio_files
