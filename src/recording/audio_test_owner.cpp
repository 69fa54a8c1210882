#include "recording/audio_test_owner.h"

#include <memory>
#include <mutex>

#include "recording/audio_test.h"
#include "runtime/tasks.h"

namespace ql::recording {

void own_audio_tests() {
    static std::mutex m;
    static bool owned = false;
    std::lock_guard lock(m);
    if (owned || runtime::jobs().closing()) return;
    owned = true;
    auto guard = std::make_shared<runtime::JobGuard>();
    // The stop joins threads and closes devices: not on the thread that cancels.
    *guard = runtime::jobs().enter("voice test", [guard] {
        runtime::spawn_blocking([guard] {
            stop_audio_test();
            guard->release();
        });
    });
}

}  // namespace ql::recording
