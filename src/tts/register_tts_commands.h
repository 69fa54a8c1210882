/*
 * Declares the function that adds the speech commands to a registry.
 */
#pragma once

#include "dispatch/registry.h"

namespace ql::tts {

void register_tts_commands(dispatch::Registry& registry);

}  // namespace ql::tts
