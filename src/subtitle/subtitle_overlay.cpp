#include "subtitle/subtitle_overlay.h"

namespace ql::subtitle {

// The overlay window is not built yet: there is nothing to restore.
void restore_subtitle_overlay(dispatch::AppHandle&) {}

}  // namespace ql::subtitle
