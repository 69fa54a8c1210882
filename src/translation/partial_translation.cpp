#include "translation/partial_translation.h"

namespace ql::translation {

// Stand-in until live translation lands: translation is off, so there is never work.
void submit_partial_translation(dispatch::AppHandle&, const std::string&, std::uint64_t, std::optional<std::string>) {}

// Stand-in until live translation lands: there is no partial job to drop.
void clear_partial_translation() {}

}  // namespace ql::translation
