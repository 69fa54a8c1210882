/*
 * Binds the speech commands by name to the functions that synthesize and save audio, with lambdas
 * that only repack the arguments.
 */
#include "tts/register_tts_commands.h"

#include "tts/speech_output.h"

namespace ql::tts {

void register_tts_commands(dispatch::Registry& r) {
    // Both wait on the network or on the user's dialog.
    constexpr auto B = dispatch::RunOn::Blocking;
    r.bind(
        "tts_synthesize",
        [](std::string text, std::optional<std::string> voice, std::optional<std::string> model,
           std::optional<std::string> instructions, std::optional<std::string> language) {
            // TtsArgs is filled by position, and its last four fields share one type, so
            // reordering them would swap values without a compile error.
            return tts_synthesize(TtsArgs{std::move(text), std::move(voice), std::move(model), std::move(instructions),
                                          std::move(language)});
        },
        B);
    r.bind(
        "save_tts_audio",
        [](dispatch::AppHandle&, std::string audio_base64, std::string suggested_name, std::string mime,
           std::optional<std::string> lang) {
            return save_tts_audio(audio_base64, suggested_name, mime, lang.value_or(""));
        },
        B);
}

}  // namespace ql::tts
