/*
 * Moves finished model directories into place and recovers from runs that were cut short.
 * swap_model_dir renames the old directory aside, renames the new one in and only then deletes the
 * old, so the old content exists under one of two names until the new one has arrived.
 * clean_model_leftovers tells from which of these names exist how far an interrupted swap had
 * come. The remaining helpers prepare a swap by choosing an extractor, finding the model's root in
 * an unpacked tree and copying a folder.
 */
#include "model_download/model_install.h"

#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "model_download/model_jobs.h"
#include "shared/text_utils.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::model_download {
namespace {

namespace fs = std::filesystem;
constexpr const char* LOG_TARGET = "app_lib::model_download";

std::mutex renamer_mutex;
DirRenamer renamer;

// The renamer is copied under the lock and called outside it, so an injected one may itself call
// set_dir_renamer_for_tests without a deadlock.
std::error_code rename_in(const fs::path& from, const fs::path& to) {
    DirRenamer r;
    {
        std::lock_guard lock(renamer_mutex);
        r = renamer;
    }
    if (r) return r(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

// Looks at the entry itself, so a dangling link counts as existing and is moved or removed, not
// overlooked.
bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

void set_dir_renamer_for_tests(DirRenamer r) {
    std::lock_guard lock(renamer_mutex);
    renamer = std::move(r);
}

// The caller must hold the model's job slot or its clean-up claim, since a running job works under
// the very names removed here.
void clean_model_leftovers(const fs::path& models_dir, const ModelSpec& spec) {
    std::error_code ec;
    const fs::path target = models_dir / spec.dir_name;
    const fs::path aside = models_dir / (SWAP_ASIDE_PREFIX + spec.dir_name);
    if (exists_no_follow(aside)) {
        // An aside directory without a target means the swap stopped between its two renames, so
        // the old model is the only one and goes back. With both present the new model had arrived
        // and the aside copy is waste.
        if (!exists_no_follow(target)) {
            fs::rename(aside, target, ec);
            if (ec) log_warn(LOG_TARGET, "cannot restore {}: {}", shared::path_text(aside), ec.message());
            else log_info(LOG_TARGET, "restored {} after an interrupted replacement", shared::path_text(target));
        } else {
            fs::remove_all(aside, ec);
        }
    }
    for (const char* prefix : {DOWNLOAD_STAGING_PREFIX, IMPORT_STAGING_PREFIX}) {
        const fs::path staging = models_dir / (prefix + spec.dir_name);
        if (exists_no_follow(staging)) {
            fs::remove_all(staging, ec);
            if (ec) log_warn(LOG_TARGET, "cannot remove {}: {}", shared::path_text(staging), ec.message());
        }
    }
    // This temporary file lies inside the installed directory, so it is removed singly and the
    // rest of the model stays.
    for (const auto& name : spec.required_files) {
        const fs::path temp = target / ("." + name + GGUF_TEMP_SUFFIX);
        if (exists_no_follow(temp)) fs::remove(temp, ec);
    }
}

void clean_interrupted_model_jobs(const fs::path& models_dir) {
    for (const auto& spec : model_catalogue()) {
        // A job claimed now stages under these names itself; its own start cleans them.
        if (!begin_model_cleanup(spec.id)) continue;
        clean_model_leftovers(models_dir, spec);
        // Jobs waiting in wait_for_cleanup for this id go on only after this call.
        end_model_cleanup(spec.id);
    }
}

Result<void> swap_model_dir(const fs::path& models_dir, const ModelSpec& spec, const fs::path& fresh) {
    std::error_code ec;
    const fs::path target = models_dir / spec.dir_name;
    const fs::path aside = models_dir / (SWAP_ASIDE_PREFIX + spec.dir_name);
    // A directory cannot be renamed onto one that still holds files, so an old aside copy has to
    // go first.
    fs::remove_all(aside, ec);
    const bool had_old = exists_no_follow(target);
    if (had_old) {
        fs::rename(target, aside, ec);
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to remove old model directory: {}", ec.message())};
    }
    // Only this rename goes through the replaceable renamer; the restore below uses the plain one,
    // so an injected failure still exercises a real restore.
    if (auto moved = rename_in(fresh, target)) {
        if (had_old) {
            std::error_code back;
            fs::rename(aside, target, back);
            if (back) log_error(LOG_TARGET, "cannot restore {}: {}", shared::path_text(target), back.message());
        }
        return Error{ErrorKind::Io, fmt::format("Failed to move model into place: {}", moved.message())};
    }
    if (had_old) {
        fs::remove_all(aside, ec);
        // Logged but not returned, because the new model is already in place.
        // clean_model_leftovers tries the removal again later.
        if (ec) log_warn(LOG_TARGET, "cannot remove the replaced model at {}: {}", shared::path_text(aside), ec.message());
    }
    return {};
}

Result<fs::path> find_extracted_root(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to read directory: {}", ec.message())};
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to read directory: {}", ec.message())};
        entries.push_back(*it);
        // Two entries already settle the answer, so a large directory is not read to its end.
        if (entries.size() > 1) break;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // entering its body and the error shows only here.
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to read directory: {}", ec.message())};
    // is_directory follows links, hence the extra symlink test: a link could lead out of the
    // unpacked tree.
    if (entries.size() == 1 && entries[0].is_directory(ec) && !entries[0].is_symlink(ec)) return entries[0].path();
    return dir;
}

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create directory: {}", ec.message())};
    fs::directory_iterator it(from, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to read directory: {}", ec.message())};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to read directory: {}", ec.message())};
        const fs::path src = it->path();
        const fs::path dst = to / src.filename();
        // The status of the entry itself, so a link to a folder is never descended into, and a
        // link back to a parent cannot cause endless recursion.
        const auto own = it->symlink_status(ec);
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to read directory: {}", ec.message())};
        if (fs::is_directory(own)) {
            if (auto r = copy_dir_recursive(src, dst); !r) return r;
            continue;
        }
        // A FIFO or device would block the copy or copy endless data.
        const auto followed = fs::status(src, ec);
        if (ec || !fs::is_regular_file(followed)) {
            log_warn(LOG_TARGET, "skipping {}: not a regular file", shared::path_text(src));
            // A skipped entry is no failure of the copy, so its error must not linger.
            ec.clear();
            continue;
        }
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to copy file: {}", ec.message())};
    }
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to read directory: {}", ec.message())};
    return {};
}

Result<void> extract_model_archive(const fs::path& archive, const fs::path& dest, const ArchiveLimits& limits) {
    std::string name = shared::utf8_lossy(archive.filename().string());
    // Lowers ASCII letters only ('A' is 65, plus 32 gives 97, 'a') and leaves the bytes of other
    // characters alone. Model.TAR.GZ is thus matched as model.tar.gz.
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (name.ends_with(".tar.bz2")) return extract_tar_bz2_archive(archive, dest, limits);
    if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) return extract_tar_gz_archive(archive, dest, limits);
    if (name.ends_with(".zip")) return extract_zip_archive(archive, dest, limits);
    return keyed_error(ErrorKind::InvalidInput, message_keys::ARCHIVE_FORMAT, {});
}

}  // namespace ql::model_download
