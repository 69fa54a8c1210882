#pragma once
// The machine snapshot written into each log file's header.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process/system_facts.h"

namespace ql::app {

// Feature names in probe order from the identification registers.
std::vector<std::string> cpu_features(const platform::CpuIdentity& id);

struct SystemInfoInput {
    platform::CpuIdentity cpu;
    unsigned cores = 0;
    std::uint64_t mhz = 0;
    std::uint64_t total_memory_bytes = 0;
    std::string hostname;  // "unknown" when unavailable
};

// The twelve-key object, pretty-printed with keys in ascending order.
std::string format_system_info(const SystemInfoInput& in);
// Reads the machine (two samples 200 ms apart) and formats it.
std::string collect_system_info();

// The header block: empty line, 40 "=", start time with offset, log path, system info, 40 "=".
std::string log_header_text(std::chrono::system_clock::time_point now, const std::string& log_path,
                            const std::string& system_info);

}  // namespace ql::app
