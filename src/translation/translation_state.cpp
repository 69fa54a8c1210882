#include "translation/translation_state.h"

#include "translation/partial_translation.h"
#include "translation/translation_cache.h"

namespace ql::translation {

// Stand-in until live translation lands: no final queue or pending set exists yet, so the
// cache and the partial slot are all there is to empty.
void reset_translation_state() {
    clear_translation_cache();
    clear_partial_translation();
}

}  // namespace ql::translation
