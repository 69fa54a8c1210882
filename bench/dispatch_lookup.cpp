// Cost of routing a page call: the exact-name lookup against a hash map of the same names,
// and a whole synchronous call (argument reading, body, reply value) against calling the
// body directly.
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "transcription/transcription_status.h"
#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "bench_line.h"

using Clock = std::chrono::steady_clock;
using namespace ql::dispatch;

// Each command gives three probes, the exact name and two near misses, and both lookups run over
// the same list so their averages compare directly. The second half sends one command through a
// fully registered dispatcher, then calls its body and reply conversion directly. Running totals
// of hits and reply sizes keep the timed work in use and are checked before the figures are
// printed.
int main() {
    std::vector<std::string> names;
    for (const auto& spec : command_table()) {
        names.emplace_back(spec.name);
        names.push_back(std::string(spec.name) + "x");                       // same prefix, longer
        std::string differs(spec.name);                                      // same length, differs
        differs[0] = 'X';
        names.push_back(std::move(differs));
    }
    // Keys are views and values are pointers, so the map refers to the table's entries instead of
    // copying them.
    std::unordered_map<std::string_view, const CommandSpec*> map;
    for (const auto& spec : command_table()) map.emplace(spec.name, &spec);

    constexpr int ROUNDS = 2000;
    std::size_t found = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < ROUNDS; ++r)
        for (const auto& n : names) found += find_command(n) != nullptr;
    // The average is per probe, hits and misses together.
    const double table_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (ROUNDS * names.size());
    t0 = Clock::now();
    for (int r = 0; r < ROUNDS; ++r)
        for (const auto& n : names) found += map.find(n) != map.end();
    const double map_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (ROUNDS * names.size());
    // Only the exact names may match. With 10 commands there are 30 probes and 10 hits a round, so
    // both loops together must reach 2 * 2000 * 10 = 40,000.
    if (found != 2u * ROUNDS * command_table().size()) return 1;
    ql::bench::print_bench("dispatch.lookup_" + std::to_string(names.size()) + "_names", table_ns, "ns", map_ns);

    AppHandle app;
    Registry registry;
    ql::app::register_all_commands(registry);
    Dispatcher dispatcher(registry, app);
    constexpr int CALLS = 200000;
    std::size_t bytes = 0;
    t0 = Clock::now();
    for (int i = 0; i < CALLS; ++i) {
        // The call is built inside the timed loop, so its JSON object and callback count towards
        // the figure. A failed reply adds nothing.
        CommandCall call{"get_transcription_status", nlohmann::json::object(), nullptr,
                         [&](CommandResult r) { bytes += r ? r->size() : 0; }};
        dispatcher.handle_command(std::move(call));
    }
    const double call_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / CALLS;
    t0 = Clock::now();
    for (int i = 0; i < CALLS; ++i) {
        auto r = ql::transcription::get_transcription_status();
        bytes += to_reply_json(*r).size();
    }
    const double direct_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / CALLS;
    if (bytes == 0) return 1;
    ql::bench::print_bench("dispatch.sync_call", call_ns, "ns", direct_ns);
    return 0;
}
