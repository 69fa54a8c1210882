#pragma once
// Turning one audio file below the application data folder into text in a single call, and
// the engine choice that the recognition benchmark shares with it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_files/audio_decoder.h"
#include "common/result.h"
#include "transcription/transcription_provider.h"

namespace ql::retranscription {

inline constexpr const char* DEFAULT_QUICK_MODEL = "sense-voice";
inline constexpr std::string_view X_ASR_MODEL_PREFIX = "r-aro-";
inline constexpr std::string_view REMOTE_MODEL_PREFIX = "qwen3-asr-remote";
// Above this many seconds a warning is logged; nothing is refused.
inline constexpr double LONG_AUDIO_WARN_SECONDS = 30.0;

// The engine for a model id, by byte prefix in this order: "r-aro-" the local streaming
// engine, "qwen3-asr-remote" the remote service (with its offline model), anything else the
// local offline engine ("sense…" counting as "sense-voice"). An empty local slot is filled
// with load_asr_model; a filled one is used whatever it holds. Blocks while a model loads.
Result<std::shared_ptr<transcription::TranscriptionProvider>> resolve_quick_transcribe_provider(
    const std::string& model_id);

// Where a caller's audio path leads once it has passed the folder check.
struct CheckedAudioPath {
    std::filesystem::path resolved;   // absolute as given, else joined to the data folder
    std::filesystem::path canonical;  // links and dots resolved; the path that is read
};

// A relative path is taken from the application data folder; the file's canonical path must
// lie below that folder, compared component by component. Messages carry `audio_path` as given.
Result<CheckedAudioPath> check_quick_audio_path(const std::string& audio_path);

// decode_audio_file as a blocking job, awaited. "Decode task panicked: …" / "Failed to decode audio: …".
Result<audio_files::DecodedAudio> decode_on_blocking_pool(const std::filesystem::path& path);
// resample_parallel as a blocking job, awaited: mono 16 kHz.
// "Format conversion panicked: …" / "Format conversion failed: …".
Result<std::vector<float>> prepare_on_blocking_pool(audio_files::DecodedAudio audio);

// The whole command: check, decode, prepare, choose, recognise. The local streaming engine
// reads the checked file itself and its text comes back untrimmed; the other engines' texts
// come back trimmed of white space.
Result<std::string> quick_transcribe(const std::string& audio_path, const std::optional<std::string>& language,
                                     const std::optional<std::string>& model);

}  // namespace ql::retranscription
