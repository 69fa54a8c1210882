/*
 * Builds the text block that heads a log file. The machine's facts are first gathered into one
 * input struct, then formatted as JSON, and the header places that JSON between two rules.
 * Formatting reads nothing from the machine, so the same input gives the same text.
 */
#include "app/system_info.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process/local_time.h"

namespace ql::app {

std::vector<std::string> cpu_features(const platform::CpuIdentity& id) {
    std::vector<std::string> out;
    auto bit = [](std::uint32_t reg, int n) { return (reg >> n) & 1u; };
    if (bit(id.leaf1_ecx, 20)) out.emplace_back("sse4.2");
    if (bit(id.leaf1_ecx, 28)) out.emplace_back("avx");
    if (bit(id.leaf1_ecx, 12)) out.emplace_back("fma");
    // Leaf 7 has meaning only if the processor reports that it reaches that far; otherwise its
    // registers are not looked at.
    if (id.max_standard_leaf >= 7) {
        if (bit(id.leaf7_ebx, 5)) out.emplace_back("avx2");
        if (bit(id.leaf7_ebx, 16)) out.emplace_back("avx512f");
        if (bit(id.leaf7_ebx, 30)) out.emplace_back("avx512bw");
        if (bit(id.leaf7_ebx, 31)) out.emplace_back("avx512vl");
        if (bit(id.leaf7_ebx, 17)) out.emplace_back("avx512dq");
        if (bit(id.leaf7_ecx, 11)) out.emplace_back("avx512vnni");
    }
    return out;
}

std::string format_system_info(const SystemInfoInput& in) {
    const auto features = cpu_features(in.cpu);
    // A core count of 0 means the processor could not be read: brand becomes "unknown", frequency
    // 0 and vendor empty, whatever the input holds.
    const bool has_cpu = in.cores > 0;
    bool avx512 = false;
    // One feature whose name begins with "avx512" is enough; "avx2" alone leaves this false.
    for (const auto& f : features) avx512 = avx512 || f.rfind("avx512", 0) == 0;
    // nlohmann::json keeps keys sorted, which is the order the header promises.
    nlohmann::json info = {
        {"app_version", QL_APP_VERSION},
        {"arch", "x86_64"},
        {"cpu_brand", has_cpu && !in.cpu.brand.empty() ? in.cpu.brand : std::string("unknown")},
        {"cpu_cores", in.cores},
        {"cpu_features", features},
        {"cpu_frequency_mhz", has_cpu ? in.mhz : 0},
        {"cpu_vendor", has_cpu ? in.cpu.vendor : std::string()},
        {"family", "linux"},
        {"has_avx512", avx512},
        {"hostname", in.hostname},
        {"os", "linux"},
        {"total_memory_gb", fmt::format("{:.2f}", static_cast<double>(in.total_memory_bytes) / (1024.0 * 1024.0 * 1024.0))},
    };
    // Indents by two spaces. Memory is text with two decimals in units of 1024³ bytes, so
    // 8589934592 bytes reads "8.00".
    return info.dump(2);
}

std::string collect_system_info() {
    // The processor clock is read after a second sample, as a load monitor would.
    (void)platform::current_cpu_mhz();
    // Blocks the calling thread for 200 ms; the reading before it is thrown away and the one after
    // it is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SystemInfoInput in;
    in.cpu = platform::read_cpu_identity();
    in.cores = platform::logical_processor_count();
    in.mhz = platform::current_cpu_mhz();
    in.total_memory_bytes = platform::total_memory_bytes();
    in.hostname = platform::host_name().value_or("unknown");
    return format_system_info(in);
}

// The leading newline sets the block apart from earlier text in the same file.
std::string log_header_text(std::chrono::system_clock::time_point now, const std::string& log_path,
                            const std::string& system_info) {
    const std::string rule(40, '=');
    return fmt::format("\n{}\nApplication log started at {} {}\nLog file: {}\nSystem info: {}\n{}\n", rule,
                       platform::format_local_time_ms(now), platform::utc_offset_text(now), log_path,
                       system_info, rule);
}

}  // namespace ql::app
