#pragma once
// The store files of the application, looked up by file name ("settings.json",
// "recording_preferences.json", "subtitle_overlay.json") in one folder (the app data
// folder, passed in by whoever builds the shell). Every caller of one name shares one
// StoreFile, loaded on first use.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "runtime/store_file.h"

namespace ql::runtime {

class StoreRegistry {
public:
    explicit StoreRegistry(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The store for `name`: a relative path inside the folder; absolute paths and ".." are
    // refused (ErrorKind::InvalidInput), since names can come from pages. A load failure is
    // returned and not remembered, so a later call tries again.
    Result<std::shared_ptr<StoreFile>> open(std::string_view name);

    const std::filesystem::path& folder() const { return folder_; }

private:
    const std::filesystem::path folder_;
    std::mutex m_;
    std::map<std::string, std::shared_ptr<StoreFile>, std::less<>> stores_;
};

}  // namespace ql::runtime
