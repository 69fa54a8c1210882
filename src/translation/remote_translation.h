#pragma once
// The remote service's translation: one streamed chat-completion request per call (with
// retries), one call at a time across the process. Blocks its thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"
#include "runtime/clock.h"
#include "translation/local_engines.h"

namespace ql::translation {

struct RemoteTranslation {
    std::string text{};            // cleaned, possibly empty
    bool output_filtered = false;  // empty although the service did send text
};

struct RemoteTranslateConfig {
    std::chrono::milliseconds header_wait{15'000};      // sending → response head
    std::chrono::milliseconds idle_wait{15'000};        // between two chunks
    std::chrono::milliseconds live_limit{30'000};       // whole attempt, asr_mode
    std::chrono::milliseconds free_text_limit{120'000};  // whole attempt, free text
    std::array<std::chrono::milliseconds, 3> backoff{std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000},
                                                     std::chrono::milliseconds{4000}};
    std::chrono::milliseconds queue_warning{2000};  // a permit wait this long is logged
    std::size_t max_error_body = 64 * 1024;
    std::size_t max_line = 1024 * 1024;  // an SSE line beyond this is a stream error
    const runtime::Clock* clock = nullptr;                       // null: the system clock
    std::function<void(std::chrono::milliseconds)> sleep{};      // back-off; empty: sleep the thread
    bool pin_to_loopback = false;                                // tests only
};

// Tests shorten the waits and record the back-off.
void set_remote_translate_config(RemoteTranslateConfig config);
RemoteTranslateConfig remote_translate_config();

// `text` untrimmed, `direction` like "zh-en"; up to max_retries further attempts after
// failures the service may recover from and after answers that clean to nothing. The
// error is the user-facing text.
Result<RemoteTranslation> translate_via_remote(const std::string& text, const std::string& direction, bool asr_mode,
                                               std::uint32_t max_retries, const TokenSink* sink);

}  // namespace ql::translation
