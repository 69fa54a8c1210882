/*
 * Defines the flags once, so all users of the header share them.
 */
#include "shared/recording_flags.h"

namespace ql::shared {

std::atomic<bool> IS_RECORDING{false};
std::atomic<bool> stop_in_progress{false};

}  // namespace ql::shared
