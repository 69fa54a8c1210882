/*
 * Builds the recordings path from HOME on each call, treating an empty HOME as missing, and
 * creates no folder.
 */
#include "recording/recording_preferences.h"

#include "platform/process/system_facts.h"

namespace ql::recording {

std::filesystem::path default_recordings_folder() {
    auto home = platform::env_utf8("HOME");
    return std::filesystem::path(home && !home->empty() ? *home : ".") / "recordings";
}

std::filesystem::path get_recordings_folder() { return default_recordings_folder(); }

}  // namespace ql::recording
