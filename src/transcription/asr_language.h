#pragma once
// Which language recognition is asked for: the voice model test's override while it runs,
// else the user's preference ("auto" until set).

#include <optional>
#include <string>

namespace ql::transcription {

// Replaces the override; none clears it.
void set_audio_test_language(std::optional<std::string> language);
// Replaces the user's preference (the language setting command).
void set_recognition_language_preference(std::string language);
std::string recognition_language_preference();
// The override when set, else the preference. Takes one lock at a time.
std::optional<std::string> effective_asr_language();

}  // namespace ql::transcription
