#pragma once
// Where recordings go.
//
// Stand-in until recording preferences land: the stored preferences are not read yet, so
// the recordings folder is always the default one.

#include <filesystem>

namespace ql::recording {

// The user's home folder (or the current folder without one) joined with "recordings".
std::filesystem::path default_recordings_folder();

// The configured recordings folder; the default one while none is configured.
std::filesystem::path get_recordings_folder();

}  // namespace ql::recording
