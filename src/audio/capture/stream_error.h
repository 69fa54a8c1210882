#pragma once
// Classifying the errors that a capture stream reports.

#include <string>
#include <string_view>

#include "shared/audio_error_kind.h"

namespace ql::audio {

// By the lower-cased text: a vanished device, denied access, a closed channel, else a failed
// stream. Logs the disconnect warning (with device_name) or the unknown-error warning.
shared::AudioErrorKind classify_stream_error(std::string_view error_text, std::string_view device_name);

}  // namespace ql::audio
