/*
 * Keeps one copy of the process environment, taken by the first capture and guarded by a mutex,
 * and hands out copies of it. For an exec call, keep the returned vector in a variable and pass it
 * to environment_pointers.
 */
#include "platform/process/startup_environment.h"

#include <mutex>
#include <optional>

#include <unistd.h>

namespace ql::platform {
namespace {

std::mutex& startup_environment_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::vector<std::string>>& captured_startup_environment() {
    static std::optional<std::vector<std::string>> env;
    return env;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    // environ itself can be null, for instance after clearenv, and that gives an empty list.
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace

void capture_startup_environment() {
    std::lock_guard lock(startup_environment_mutex());
    auto& env = captured_startup_environment();
    if (!env) env = current_environment();
}

std::vector<std::string> startup_environment() {
    std::lock_guard lock(startup_environment_mutex());
    const auto& env = captured_startup_environment();
    return env ? *env : current_environment();
}

std::vector<char*> environment_pointers(std::vector<std::string>& entries) {
    std::vector<char*> out;
    out.reserve(entries.size() + 1);
    // The pointers lead into the strings themselves, so adding, removing or changing entries
    // afterwards can leave them dangling.
    for (auto& e : entries) out.push_back(e.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace ql::platform
