#pragma once
// A private HOME for one test: a fresh temporary folder with HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_STATE_HOME pointed inside it (folders created).
// The previous values come back and the folder is removed when the object ends.
//
//   TEST(Store, X) { ql::test::TempHome home; auto dir = home.data_home() / "Quorumlane"; ... }

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ql::test {

// A fresh empty folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "ql-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path data_home() const { return home() / ".local/share"; }
    std::filesystem::path config_home() const { return home() / ".config"; }
    std::filesystem::path cache_home() const { return home() / ".cache"; }
    std::filesystem::path state_home() const { return home() / ".local/state"; }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets (or, with nullopt, unsets) one environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace ql::test
