#pragma once
// Streaming conversion of one capture stream to the pipeline rate, in fixed 512-frame blocks,
// carrying the filter history from block to block so blocks join without a seam.

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace ql::audio_processing {

inline constexpr std::size_t PERSISTENT_BLOCK_FRAMES = 512;

struct BufferedOutput {
    std::vector<float> samples;  // what became available; possibly none
    bool ok = true;              // false: a block failed (and is lost); `error` says why
    std::string error;
};

class PersistentResampler {
public:
    // ratio = output rate / input rate. Fails only for settings the converter rejects.
    static Result<PersistentResampler> create(double ratio, std::size_t block_frames = PERSISTENT_BLOCK_FRAMES,
                                              unsigned channels = 1);

    PersistentResampler(PersistentResampler&&) noexcept;
    PersistentResampler& operator=(PersistentResampler&&) noexcept;
    ~PersistentResampler();

    // Appends the block to the input buffer and converts every full 512-frame block. Locks the
    // buffer and converter for the call; callable from any thread, one call at a time is useful.
    BufferedOutput process_buffered(std::span<const float> samples);

    // Samples waiting in the input buffer for a full block.
    std::size_t buffered() const;
    double ratio() const { return ratio_; }

private:
    struct Converter;
    PersistentResampler(std::unique_ptr<Converter> converter, double ratio, std::size_t block_frames);

    std::unique_ptr<Converter> converter_;
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
    std::vector<float> buffer_;
    double ratio_;
    std::size_t block_frames_;
};

}  // namespace ql::audio_processing
