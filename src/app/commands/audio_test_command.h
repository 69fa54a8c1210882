#pragma once
// `start_audio_test`: reads the page's arguments and starts the voice model test.

namespace ql::dispatch { class Registry; }

namespace ql::app {

void register_start_audio_test_command(dispatch::Registry& r);

}  // namespace ql::app
