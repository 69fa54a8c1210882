#pragma once
// The test host's private data folder: every per-user folder of this process points inside
// it, and storage starts there the way the application's setup step starts it, so pages
// reach real commands without touching the user's own files.

#include <filesystem>

#include "dispatch/app_handle.h"
#include "common/result.h"

namespace ql::test_host {

// Makes `root` this process's home (HOME, XDG data, configuration and cache folders inside
// it) and creates it. Call before any thread starts: it changes the environment.
Result<void> use_private_home(const std::filesystem::path& root);

// The store files, the database (opened, migrated and managed in `app`), the persisted
// settings, the remote-service configuration and its switch. The error is the database's.
Result<void> start_storage(dispatch::AppHandle& app);

// Checkpoints and closes the database started above; nothing when none was.
void stop_storage(dispatch::AppHandle& app);

}  // namespace ql::test_host
