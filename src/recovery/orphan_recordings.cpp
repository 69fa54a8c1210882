#include "recovery/orphan_recordings.h"

namespace ql::recovery {

// Recording folders are not written yet, so none can be left behind.
void recover_orphan_recordings(dispatch::AppHandle&) {}

}  // namespace ql::recovery
