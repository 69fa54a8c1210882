/*
 * Finds the audio of a recording in two passes over one folder: a fixed list of names tried in
 * order, then the first visible entry whose extension matches ignoring case. The fixed pass comes
 * first because directory order is unspecified, so the scan alone could pick a different file from
 * run to run.
 */
#include "audio_files/audio_file_lookup.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "shared/text_utils.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 12> KNOWN_NAMES = {
    "audio.mp4", "audio.m4a", "audio.wav",  "audio.mp3", "audio.flac", "audio.ogg",
    "recording.mp4", "audio.mkv", "audio.webm", "audio.wma", "audio.opus", "audio.oga",
};
// Every extension an import keeps (an imported file is copied as "audio.<its extension>").
constexpr std::array<std::string_view, 12> SCANNED_EXTENSIONS = {
    "mp4", "m4a", "wav", "mp3", "ogg", "aac", "mkv", "wma", "flac", "webm", "opus", "oga",
};

bool has_scanned_extension(const fs::path& p) {
    // An absent extension is "" and a trailing dot gives ".", so a length under 2 means nothing to
    // compare; "a.MP3" becomes "mp3".
    std::string ext = p.extension().string();
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(SCANNED_EXTENSIONS.begin(), SCANNED_EXTENSIONS.end(), ext) != SCANNED_EXTENSIONS.end();
}

}  // namespace

Result<fs::path> find_recording_audio_file(const fs::path& folder) {
    for (std::string_view name : KNOWN_NAMES) {
        auto candidate = folder / name;
        std::error_code ec;
        // A failed query yields a type other than not_found, so the error code is tested too.
        // Links are not followed, so a dangling link still counts as present.
        if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec) return candidate;
    }
    std::error_code ec;
    // A folder that cannot be opened or read further ends the loop without throwing and falls
    // through to the NotFound error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Hidden files are partial outputs of a join or a conversion, never the recording's audio.
        const auto name = it->path().filename().string();
        if (!name.starts_with('.') && has_scanned_extension(it->path())) return it->path();
    }
    return Error{ErrorKind::NotFound, "No audio file found in: " + shared::utf8_lossy(folder.string())};
}

}  // namespace ql::audio_files
