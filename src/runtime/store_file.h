#pragma once
// A key-value store file: one JSON object held in memory, written whole (pretty, two-space
// indent) through a hidden temporary file and a rename. Each store has its own mutex; every
// method may be called from any thread. Changes stay in memory until save().

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace ql::runtime {

class StoreFile {
public:
    // Loads the file. A missing file gives an empty store; a file that cannot be read or is
    // not a JSON object is an error (the file is left alone).
    static Result<std::shared_ptr<StoreFile>> open(std::filesystem::path path);

    std::optional<json::ordered_json> get(std::string_view key) const;
    bool has(std::string_view key) const;
    void set(std::string key, json::ordered_json value);  // keeps the key's place if present
    bool remove(std::string_view key);                    // false when absent
    void clear();
    std::vector<std::string> keys() const;  // in file order, new keys last
    json::ordered_json entries() const;     // a copy of the whole object
    std::size_t size() const;

    // Writes the current content (blocking disk I/O; creates the folder when missing).
    Result<void> save();
    // Replaces the content with the file's (missing file: empty).
    Result<void> reload();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit StoreFile(std::filesystem::path path) : path_(std::move(path)) {}
    Result<void> load_locked();

    const std::filesystem::path path_;
    mutable std::mutex m_;
    json::ordered_json data_ = json::ordered_json::object();
};

}  // namespace ql::runtime
