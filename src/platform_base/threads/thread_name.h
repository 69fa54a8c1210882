#pragma once
// Names of OS threads, as debuggers, `top -H` and crash reports show them.

#include <string>
#include <string_view>

namespace ql::platform_base::threads {

// Names the calling thread. The OS keeps at most 15 bytes; longer names are cut at a UTF-8
// character boundary.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

}  // namespace ql::platform_base::threads
