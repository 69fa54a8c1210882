#pragma once
// The updater plug-in and the process restart in the test host, with what a test needs to
// drive them (see main.cpp for the flags): the feed, its key and trust anchor overridden,
// updates installed into a folder of the test's, and the restart written to a file instead
// of replacing the process.

#include <filesystem>
#include <optional>
#include <string>

#include "assets/generated_context.h"
#include "ipc/router.h"

namespace ql::test_host {

struct UpdaterHooks {
    std::optional<std::string> feed{};    // --updater-feed
    std::optional<std::string> pubkey{};  // --updater-pubkey
    std::string ca_file{};                // --updater-ca
    std::filesystem::path install_root{};  // --install-root
    std::filesystem::path restart_file{};  // --restart-file
};

void install_updater(ipc::Router& router, const assets::GeneratedContext& context, const UpdaterHooks& hooks);

}  // namespace ql::test_host
