/*
 * Provides the private folder and the self-deleting files for the decoder's conversions.
 * temporary_folder prepares the directory, TemporaryWav::create reserves a name in it by creating
 * an empty file, and the destructor deletes that file. A killed process never runs the destructor,
 * so remove_leftover_temporary_wavs finds such files later by their prefix, suffix and age.
 */
#include "audio_files/temporary_wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/log.h"
#include "database/app_data_dir.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_TARGET = "app_lib::audio::decoder";
constexpr int NAME_ATTEMPTS = 64;
constexpr char NAME_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_part() {
    thread_local std::mt19937 gen{std::random_device{}()};
    // The array's size includes the terminating zero, so the last usable index is its size minus
    // 2.
    std::uniform_int_distribution<int> pick(0, sizeof NAME_CHARS - 2);
    std::string s(6, ' ');
    for (char& c : s) c = NAME_CHARS[pick(gen)];
    return s;
}

}  // namespace

Result<fs::path> temporary_folder() {
    auto data = database::resolve_app_data_dir();
    if (!data) return std::move(data).error();
    const fs::path dir = *data / "tmp";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error{ErrorKind::Io, ec.message()};
    // A link here could send our files anywhere.
    if (fs::symlink_status(dir, ec).type() != fs::file_type::directory)
        return Error{ErrorKind::Io, dir.string() + " is not a folder"};
    // Set on each call, so a folder that already existed with wider permissions is narrowed as
    // well.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Error{ErrorKind::Io, ec.message()};
    return dir;
}

void remove_leftover_temporary_wavs(const fs::path& folder, fs::file_time_type started) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(TEMP_WAV_PREFIX) || !name.ends_with(TEMP_WAV_SUFFIX)) continue;
        std::error_code file_ec;
        // last_write_time gives the earliest possible time when it fails, which would pass as old;
        // the closing test of file_ec keeps such a file from being deleted.
        if (!it->is_regular_file(file_ec) || it->last_write_time(file_ec) >= started || file_ec) continue;
        // remove returns false without an error when the file is already gone, and then nothing is
        // logged.
        if (fs::remove(it->path(), file_ec)) log_info(LOG_TARGET, "Removed a decoder's leftover file {}", name);
        else if (file_ec) log_warn(LOG_TARGET, "Cannot remove the leftover file {}: {}", name, file_ec.message());
    }
}

Result<TemporaryWav> TemporaryWav::create(const fs::path& folder) {
    for (int i = 0; i < NAME_ATTEMPTS; ++i) {
        fs::path candidate = folder / (TEMP_WAV_PREFIX + random_part() + TEMP_WAV_SUFFIX);
        // "x": create-new; the handle is closed at once so that ffmpeg can write the file.
        if (std::FILE* f = std::fopen(candidate.c_str(), "wx")) {
            std::fclose(f);
            return TemporaryWav(std::move(candidate));
        }
        // Only a taken name is worth another try; other errors, such as a missing folder, would
        // repeat with a new name.
        if (errno != EEXIST) return Error{ErrorKind::Io, std::strerror(errno)};
    }
    return Error{ErrorKind::Io, "no free temporary file name after 64 attempts"};
}

TemporaryWav::~TemporaryWav() {
    // A moved-from object has no path, so the file is deleted once, by its last owner.
    if (!path_) return;
    std::error_code ec;
    fs::remove(*path_, ec);  // a failure to delete is ignored
}

}  // namespace ql::audio_files
