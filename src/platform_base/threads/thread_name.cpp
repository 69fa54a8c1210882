/*
 * Sets and reads the calling thread's name through pthread calls, cutting a new name to what the
 * system accepts.
 */
#include "platform_base/threads/thread_name.h"

#include <pthread.h>

#include <algorithm>

namespace ql::platform_base::threads {

void set_current_thread_name(std::string_view name) {
    constexpr std::size_t max_bytes = 15;
    std::size_t n = std::min(name.size(), max_bytes);
    // With 14 ASCII letters and then a two-byte character, byte 15 is a continuation byte, so n
    // drops from 15 to 14.
    if (n < name.size()) {
        // Step back over UTF-8 continuation bytes so no character is split.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    std::string cut(name.substr(0, n));
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
    char buf[32] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

}  // namespace ql::platform_base::threads
