#pragma once
// Making a chosen speech model usable: build the local engine from its folder and put it
// into its slot, reporting progress as `model-loading` events.

#include <string>

#include "common/result.h"

namespace ql::transcription {

// Remote ids ("qwen3-asr-remote…") need nothing; "r-aro-…" builds the streaming engine;
// any other name the SenseVoice engine (a name other than "sense…" picks its folder by
// name). A repeated load of what is loaded returns at once. Loads run one at a time and
// the build runs on the blocking pool; the call blocks until it is done.
Result<void> load_asr_model(const std::string& model_name);

// SHERPA_ENGINE holds an engine (the streaming slot does not count).
bool is_engine_ready();

}  // namespace ql::transcription
