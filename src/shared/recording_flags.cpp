#include "shared/recording_flags.h"

namespace ql::recording {

std::atomic<bool> IS_RECORDING{false};
std::atomic<bool> stop_in_progress{false};

}  // namespace ql::recording
