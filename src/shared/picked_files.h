#pragma once
// The files the user chose in a file dialog during this run. Commands that read a file a
// page names accept these beside the application's own folders. Kept for the life of the
// process; thread-safe.

#include <filesystem>

namespace ql::shared {

// Records a path a file dialog returned. The record holds the path with links resolved,
// so a later change of a link does not widen what was chosen.
void remember_picked_path(const std::filesystem::path& path);

// True when `resolved` (a path with links already resolved) was returned by a file dialog.
bool was_picked(const std::filesystem::path& resolved);

// Forgets every pick; for tests.
void forget_picked_paths();

}  // namespace ql::shared
