#pragma once
// Audio files to interleaved 32-bit float samples, whole or block by block. webm, mkv and wma files are first
// converted by the ffmpeg executable into a temporary 16-bit WAV, which is decoded instead.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "audio_files/temporary_wav.h"
#include "persistence/ffmpeg/ffmpeg_location.h"

namespace ql::audio_files {

struct DecodedAudio {
    std::vector<float> samples;  // interleaved, full scale ±1.0
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    double duration_seconds = 0.0;  // (samples / channels) / sample_rate
};

struct DecodeOptions {
    persistence::FfmpegLocator ffmpeg{};              // empty: FFMPEG_PATH
    std::optional<std::filesystem::path> temp_dir{};  // empty: temporary_folder()
    // Frames are counted and the samples dropped: for callers that want the length only.
    bool count_only = false;
};

// The first audio track whose codec is identified. The decoded buffers decide rate and
// channel count over the metadata; a later buffer in another format is converted to the
// first one's. Errors are single texts (see the decoder's table: open, probe, track, rate,
// decoder, nothing decoded, and the pre-conversion's). Blocking.
Result<DecodedAudio> decode_audio_file(const std::string& path, const DecodeOptions& options = {});

// The same decoding handed out a block at a time, so a caller can work through a file of any
// length in bounded memory. The open errors are decode_audio_file's. Blocking.
class AudioBlockDecoder {
public:
    static Result<AudioBlockDecoder> open(const std::string& path, const DecodeOptions& options = {});
    AudioBlockDecoder(AudioBlockDecoder&&) noexcept;
    AudioBlockDecoder& operator=(AudioBlockDecoder&&) noexcept;
    ~AudioBlockDecoder();

    // A fresh decode of the same file from its start; a pre-converted copy is shared, not
    // converted again.
    Result<AudioBlockDecoder> reopen() const;

    // The next decoded samples (whole frames, interleaved) into `block`, replacing what it
    // held; false and an empty block at the end. Packet errors are logged and skipped.
    bool next(std::vector<float>& block);

    // Known once the first block is out.
    std::uint32_t sample_rate() const;
    std::uint16_t channels() const;
    std::uint64_t frames() const;  // handed out so far
    // What the container's header claims, which may be wrong.
    std::optional<double> expected_frames() const;
    int metadata_channels() const;

private:
    struct State;
    explicit AudioBlockDecoder(std::unique_ptr<State> state);
    static Result<AudioBlockDecoder> open_decoded(const std::filesystem::path& path,
                                                  std::shared_ptr<const TemporaryWav> converted, bool count_only);
    std::unique_ptr<State> state_;
};

// True for the extensions (any letter case) that go through the ffmpeg pre-conversion.
bool needs_preconversion(const std::string& extension);

}  // namespace ql::audio_files
