#include "translation/final_translation_queue.h"

namespace ql::translation {

// Stand-in until live translation lands: translation is off, so nothing is queued.
void submit_final_translation(dispatch::AppHandle&, const std::string&, std::uint64_t, std::optional<std::string>) {}

}  // namespace ql::translation
