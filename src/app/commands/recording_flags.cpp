/*
 * Defines the single process-wide instance of the application's recording flag.
 */
#include "app/commands/recording_flags.h"

namespace ql::app {

std::atomic<bool> app_recording_flag{false};

}  // namespace ql::app
