#pragma once
// The credential vault of tests that seal settings: its key in a file under a folder of the
// test's own, never in the desktop Secret Service, installed as the process's default vault
// while this lives. Opening it cannot fail on a sane folder; if it does, the test fails here.

#include <filesystem>

namespace ql::test {

class KeyFileVault {
public:
    explicit KeyFileVault(const std::filesystem::path& key_folder);
    ~KeyFileVault();  // no default vault afterwards
    KeyFileVault(const KeyFileVault&) = delete;
    KeyFileVault& operator=(const KeyFileVault&) = delete;

    bool installed() const { return installed_; }

private:
    bool installed_ = false;
};

}  // namespace ql::test
