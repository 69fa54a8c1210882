/*
 * Locates the packaged example recording and refreshes its copy in the application data folder.
 * The default sources are gathered without failing, and a folder that cannot be determined simply
 * stays empty. The search then settles on one candidate, which is read whole into memory and
 * written atomically over the target.
 */
#include "retranscription/example_audio.h"

#include <fmt/format.h>

#include "platform/process/bundle_paths.h"
#include "database/app_data_dir.h"
#include "platform_base/fs/atomic_file.h"
#include "platform/process/system_facts.h"

namespace ql::retranscription {
namespace {

namespace fs = std::filesystem;

// Tests existence only: a folder of that name passes too, and a failed lookup counts as absent
// instead of throwing.
bool readable_entry(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

ExampleAudioSources default_example_audio_sources() {
    ExampleAudioSources s;
    s.resource_dir = platform::process::resource_dir();
    std::error_code ec;
    if (auto cwd = fs::current_path(ec); !ec) s.working_dir = cwd;
    if (auto exe = platform::executable_path()) s.executable_dir = exe->parent_path();
    return s;
}

Result<std::string> example_audio_path(const ExampleAudioSources& sources) {
    auto data_dir = database::resolve_app_data_dir();
    if (!data_dir)
        return Error{data_dir.error().kind, fmt::format("Failed to get app data dir: {}", data_dir.error().message)};
    const fs::path target = *data_dir / EXAMPLE_AUDIO_NAME;
    if (!sources.resource_dir)
        return Error{ErrorKind::NotFound, "Failed to get resource dir: the executable's location is unknown"};

    fs::path candidate = *sources.resource_dir / EXAMPLE_AUDIO_NAME;
    // Each round first tests the current candidate, so a hit in the working folder ends the search
    // before the executable's folder is tried. A hit in the last round is confirmed by the check
    // after the loop.
    for (const auto& fallback : {sources.working_dir, sources.executable_dir}) {
        if (readable_entry(candidate)) break;
        if (fallback && readable_entry(*fallback / EXAMPLE_AUDIO_NAME)) candidate = *fallback / EXAMPLE_AUDIO_NAME;
    }
    if (!readable_entry(candidate)) return Error{ErrorKind::NotFound, "example_audio.wav not found"};

    std::error_code ec;
    // An existing folder is not an error here. Creating it after the search means a missing
    // recording leaves no new folder behind.
    fs::create_directories(*data_dir, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create app data dir: {}", ec.message())};

    auto bytes = platform_base::fs::read_file(candidate);
    if (!bytes) return Error{bytes.error().kind, fmt::format("Failed to copy example audio: {}", bytes.error().message)};
    if (auto written = platform_base::fs::write_file_atomic(target, *bytes); !written)
        return Error{written.error().kind, fmt::format("Failed to copy example audio: {}", written.error().message)};
    return std::string(EXAMPLE_AUDIO_NAME);
}

}  // namespace ql::retranscription
