#pragma once
// The shell's updater: asks the HTTPS update feed whether a newer release exists, and
// downloads, verifies and installs one. Every address (feed, package, each redirect hop)
// must be https before anything is sent; the feed is capped at 1 MiB, the package at a
// configured size, and a transfer silent for 60 s fails. The package's minisign signature
// is checked before anything of it is unpacked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/updater/update_feed.h"

namespace ql::platform::updater {

struct UpdaterConfig {
    std::string endpoint{};         // the feed's address; empty: no feed configured
    std::string pubkey{};           // base64 of the minisign public-key file; empty: none
    std::string current_version{};  // the running version
    std::filesystem::path install_root{};  // the tree an update replaces
    std::string ca_file{};                 // extra trust anchors; empty: the system's
    std::uint64_t max_feed_bytes = 1 << 20;
    std::uint64_t max_package_bytes = 1ull << 30;
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds stall_timeout{60'000};  // no byte for this long fails
    int max_redirects = 5;
};

// The configuration's "updater" settings ("endpoints": [feed address], "pubkey") with the
// running version and the tree to replace.
UpdaterConfig config_from_settings(const nlohmann::ordered_json& settings, std::string current_version,
                                   std::filesystem::path install_root);

// What the download reports, in order: Started once, Progress per received chunk, Finished
// once the whole package is on disk (before it is checked and installed).
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length{};  // Started: as announced, if it was
    std::uint64_t chunk_length = 0;                 // Progress
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

    const UpdaterConfig& config() const { return config_; }

    // The feed's release when it is newer than the running version; none otherwise.
    // Blocking.
    Result<std::optional<FeedRelease>> check() const;

    // Downloads the release's package to a temporary file, checks its signature, installs it
    // over the install root and returns the new executable's path. Blocking; the events come
    // on the calling thread.
    Result<std::filesystem::path> download_and_install(const FeedRelease& release, const DownloadEvents& events) const;

private:
    UpdaterConfig config_;
};

}  // namespace ql::platform::updater
