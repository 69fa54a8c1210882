/*
 * Creates throw-away folders and swaps environment variables for a scope, restoring both on
 * destruction. Each changed variable's old value is read before it is overwritten, with nullopt
 * meaning it was unset. These changes affect the whole process.
 */
#include "temp_home.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

namespace ql::test {
namespace {

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void put_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
    std::random_device rd;
    std::mt19937_64 rng(rd());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / (std::string(prefix) + "-" + std::to_string(rng()));
        std::error_code ec;
        // True only when the folder was newly made; an existing name or an error leads to another
        // random name.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() : dir_("ql-home") {
    const std::pair<const char*, std::filesystem::path> vars[] = {
        {"HOME", home()},
        {"XDG_DATA_HOME", data_home()},
        {"XDG_CONFIG_HOME", config_home()},
        {"XDG_CACHE_HOME", cache_home()},
        {"XDG_STATE_HOME", state_home()},
    };
    for (const auto& [name, path] : vars) {
        std::filesystem::create_directories(path);
        // Saved before the overwrite below, so the destructor can put it back.
        saved_.emplace_back(name, get_env(name));
        put_env(name, path.string());
    }
}

TempHome::~TempHome() {
    // Runs before the members are destroyed, so the variables point away from the folder before
    // dir_ removes it.
    for (const auto& [name, value] : saved_) put_env(name, value);
}

// name_ is declared before old_, so get_env reads the stored name, not the moved-from parameter.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(get_env(name_)) {
    put_env(name_, value);
}

ScopedEnv::~ScopedEnv() { put_env(name_, old_); }

}  // namespace ql::test
