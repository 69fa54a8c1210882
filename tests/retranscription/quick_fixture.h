#pragma once
// Shared set-up of the quick transcription and benchmark tests: the fake recogniser runtime
// behind the real loader, a private HOME whose data folder holds the audio, a models folder,
// a clean remote configuration, and real speech made with espeak-ng and ffmpeg.

#include <filesystem>
#include <string>

#include "common/log.h"
#include "transcription/asr_fixture.h"

namespace ql::test {

inline constexpr const char* X_ASR_MODEL_DIR = "sherpa-onnx-r-aro-480ms-streaming-zipformer-transducer-zh-en-punct-2025";

class QuickTest : public AsrTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path data_dir() const { return home_.data_home() / "com.quorumlane.app"; }
    std::filesystem::path models_dir() const { return home_.home() / "models"; }
    // Placeholder model folders the fake runtime accepts.
    void install_sense_voice() const;
    void install_x_asr() const;
};

// `text` spoken by espeak-ng into a WAV file (22050 Hz mono); true when it worked.
bool speak(const std::filesystem::path& wav, const std::string& text);

}  // namespace ql::test
