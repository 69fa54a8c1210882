#pragma once
// Small helpers most program-level tests need: a whole file as text, writing one, and polling.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace ql::test {

// The file's bytes; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes `bytes` as the whole file, creating its folder when missing.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Polls `pred` every 100 ms until it holds or `limit` passed; the last answer counts.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit);

}  // namespace ql::test
