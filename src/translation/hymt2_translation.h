#pragma once
// The generate request the Hy-MT2 engine sends to the language-model helper.

#include <string>
#include <string_view>

#include "llama_sidecar/llama_generate_request.h"

namespace ql::translation {

inline constexpr const char* HYMT2_MODEL_ID = "hy-mt2-1.8b";

// The request for a prompt: the token budget from the text's character count, the
// sampling chosen for this model, the penalties by the target language.
llama_sidecar::LlamaGenerateRequest hymt2_request(std::string_view text, const std::string& prompt,
                                                  std::string_view target_lang, const std::string& model_path,
                                                  bool stream);

}  // namespace ql::translation
