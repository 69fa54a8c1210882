#pragma once
// Frees every local model the process holds: the recognisers, the translation engines and
// the language-model helper.

#include "common/result.h"

namespace ql::transcription {

// The next use of a local recogniser loads its model again.
Result<void> clear_all_model_backends();

}  // namespace ql::transcription
