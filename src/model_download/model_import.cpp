/*
 * Runs one import from the file dialog to the installed model. import_model claims the model's job
 * slot, import_into_dir asks for a path and prepares the models directory, and install_from_path
 * hands over to one of three installers. The archive and folder installers build the model in a
 * staging directory and end in swap_model_dir, while the GGUF installer adds a single file to the
 * model's directory. The dialog and the installation each run as a blocking task that the caller
 * waits for. A cancelled import comes back as a normal "cancelled" status, not as an error.
 */
#include "model_download/model_import.h"

#include <fmt/format.h>

#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "model_download/import_checks.h"
#include "model_download/model_install.h"
#include "model_download/model_jobs.h"
#include "model_download/progress.h"
#include "runtime/tasks.h"
#include "shared/text_utils.h"
#include "model_download/models_directory.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::model_download {
namespace {

namespace fs = std::filesystem;
constexpr const char* LOG_TARGET = "app_lib::model_download";

// The texts are positional, in the member order of FilterNames, and filter_name_in picks one by
// language. All five tables here must keep the same order.
constexpr platform::shell::FilterNames MODEL_ARCHIVE_NAMES{"Model archive", "模型压缩包", "模型壓縮檔",
                                                           "모델 압축 파일", "モデルのアーカイブ", "模型压缩包"};
constexpr platform::shell::FilterNames GGUF_MODEL_NAMES{"GGUF model", "GGUF 模型", "GGUF 模型",
                                                        "GGUF 모델", "GGUF モデル", "GGUF 模型"};
constexpr platform::shell::FilterNames IMPORT_ARCHIVE_TITLES{"Import Model Archive", "导入模型压缩包", "匯入模型壓縮檔",
                                                             "모델 압축 파일 가져오기", "モデルのアーカイブをインポート",
                                                             "导入模型压缩包"};
constexpr platform::shell::FilterNames IMPORT_GGUF_TITLES{"Import GGUF Model", "导入 GGUF 模型", "匯入 GGUF 模型",
                                                          "GGUF 모델 가져오기", "GGUF モデルをインポート", "导入 GGUF 模型"};
constexpr platform::shell::FilterNames IMPORT_FOLDER_TITLES{"Import Model Folder", "导入模型文件夹", "匯入模型資料夾",
                                                            "모델 폴더 가져오기", "モデルフォルダーをインポート",
                                                            "导入模型文件夹"};

// Announces a phase by its name alone: the same 0 and 1 go out each time, so the numbers say
// nothing about how far the import has come.
void stage(runtime::EventBus& bus, const ModelSpec& spec, const char* name) {
    emit_model_progress(bus, spec.id, name, 0, 1, std::nullopt, std::nullopt);
}

// Follows links, so a link whose target is gone counts as absent. The error code keeps a failed
// lookup from throwing.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

// Removes a staging folder on every way out.
struct StagingGuard {
    fs::path path;
    // Errors are dropped, since a destructor must not throw. Once a swap has renamed this very
    // path away, there is nothing left to remove and the call does nothing.
    ~StagingGuard() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The cancel flag reaches only the archive installer; a GGUF or folder copy that has begun runs to
// its end.
Result<void> install_from_path(runtime::EventBus& bus, const ModelSpec& spec, const fs::path& chosen,
                               const fs::path& models_dir, ImportKind kind, const runtime::CancelFlag& cancel) {
    switch (kind) {
        case ImportKind::Archive: return install_model_archive(bus, spec, chosen, models_dir, cancel);
        case ImportKind::GgufFile: return install_gguf_file(bus, spec, chosen, models_dir);
        case ImportKind::Folder: break;
    }
    return install_model_folder(bus, spec, chosen, models_dir);
}

Result<std::string> import_into_dir(runtime::EventBus& bus, const ModelSpec& spec, ImportKind kind,
                                    const std::string& lang, const runtime::CancelFlag& cancel) {
    std::optional<std::string> chosen;
    try {
        // lang is captured by reference, which holds because get() keeps this frame alive until
        // the task has finished.
        chosen = runtime::spawn_blocking_with_result([kind, &lang] { return pick_model_import_path(kind, lang); })
                     .get();
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, fmt::format("File dialog task failed: {}", e.what())};
    }
    // The flag is read as well, because a cancel may arrive while the dialog is open. Nothing has
    // been written to disk yet.
    if (!chosen || cancel.is_cancelled()) return std::string("cancelled");
    const fs::path models_dir = model_download::current_models_dir();
    std::error_code ec;
    fs::create_directories(models_dir, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create models directory: {}", ec.message())};
    Result<void> installed;
    try {
        // The clean-up must come before the installer: if a crash left the old model only under
        // its aside name, it is put back here, whereas swap_model_dir would begin by deleting it.
        installed = runtime::spawn_blocking_with_result([&bus, &spec, path = fs::path(*chosen), models_dir, kind, cancel] {
                        clean_model_leftovers(models_dir, spec);
                        return install_from_path(bus, spec, path, models_dir, kind, cancel);
                    }).get();
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, fmt::format("Import task failed: {}", e.what())};
    }
    // A cancel during extraction arrives as an error and leaves as a status, so import_model
    // reports it just like a dialog closed without a choice.
    if (!installed && installed.error().kind == ErrorKind::Cancelled) return std::string("cancelled");
    if (!installed) return std::move(installed).error();
    log_info(LOG_TARGET, "Model {} imported from {} into {}", spec.id, shared::log_text(*chosen), shared::path_text(models_dir / spec.dir_name));
    return std::string("done");
}

}  // namespace

ImportKind import_kind_from_index(int kind) {
    if (kind == 0) return ImportKind::Archive;
    if (kind == 1) return ImportKind::GgufFile;
    return ImportKind::Folder;
}

platform::shell::FileDialogRequest model_import_request(ImportKind kind, std::string_view lang) {
    using platform::shell::FileDialogRequest;
    switch (kind) {
        case ImportKind::Archive:
            // These extensions are the ones extract_model_archive recognises by file name; a new
            // format has to be added in both places.
            return {FileDialogRequest::Mode::OpenFile, platform::shell::filter_name_in(MODEL_ARCHIVE_NAMES, lang),
                    {"tar.bz2", "tar.gz", "tgz", "zip"}, {}, platform::shell::filter_name_in(IMPORT_ARCHIVE_TITLES, lang), std::string(lang)};
        case ImportKind::GgufFile:
            return {FileDialogRequest::Mode::OpenFile, platform::shell::filter_name_in(GGUF_MODEL_NAMES, lang),
                    {"gguf"}, {}, platform::shell::filter_name_in(IMPORT_GGUF_TITLES, lang), std::string(lang)};
        case ImportKind::Folder: break;
    }
    return {FileDialogRequest::Mode::PickFolder, {}, {}, {}, platform::shell::filter_name_in(IMPORT_FOLDER_TITLES, lang), std::string(lang)};
}

std::optional<std::string> pick_model_import_path(ImportKind kind, std::string_view lang) {
    return platform::shell::present_file_dialog(model_import_request(kind, lang));
}

ImportKind import_kind_for(const ModelSpec& spec) {
    if (spec.sources.empty()) return ImportKind::Folder;
    const ModelSource& first = spec.sources.front();
    if (first.kind == ModelSource::Kind::Archive) return ImportKind::Archive;
    // Without this test an empty list would pass the loop below unchallenged and be taken for a
    // GGUF model.
    if (first.remote_files.empty()) return ImportKind::Folder;
    for (const auto& f : first.remote_files)
        if (!f.ends_with(".gguf")) return ImportKind::Folder;
    return ImportKind::GgufFile;
}

// Unpacks into staging, checks the result there and swaps it in last. Until that swap no step
// touches the installed model, so a refusal, a failed extraction or a cancel leaves it as it was.
Result<void> install_model_archive(runtime::EventBus& bus, const ModelSpec& spec, const fs::path& chosen,
                                   const fs::path& models_dir, const std::optional<runtime::CancelFlag>& cancel) {
    // A picked FIFO or device would hold the extraction, and the model's job slot with it.
    if (auto regular = platform_base::fs::require_regular_file(chosen); !regular) return regular.error();
    // Staging lies inside the models directory so that the last step can be a rename within one
    // file system instead of a second copy.
    const fs::path staging = models_dir / (IMPORT_STAGING_PREFIX + spec.dir_name);
    std::error_code ec;
    // symlink_status also finds a dangling link of this name; remove_all deletes such a link
    // itself and not what it points to.
    if (fs::exists(fs::symlink_status(staging, ec))) {
        fs::remove_all(staging, ec);
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to clean temp directory: {}", ec.message())};
    }
    fs::create_directories(staging, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create temp directory: {}", ec.message())};
    StagingGuard guard{staging};
    stage(bus, spec, "extracting");
    if (auto r = check_import_archive(spec, chosen); !r) return r;
    // The limits follow from the catalogue's size for this model. With an empty cancel the
    // extraction has no flag to watch.
    ArchiveLimits limits = archive_limits_for(spec.size_bytes);
    limits.cancel = cancel;
    if (auto r = extract_model_archive(chosen, staging, limits); !r) return r;
    // An archive holding just the folder voice gives staging/voice; one with model.bin and
    // tokens.txt at its top gives staging itself, the case handled further down.
    auto root = find_extracted_root(staging);
    if (!root) return std::move(root).error();
    stage(bus, spec, "verifying");
    for (const auto& name : spec.required_files)
        if (!present(*root / name))
            return keyed_error(ErrorKind::InvalidInput, message_keys::ARCHIVE_MISSING_FILE, {{"name", name}});
    if (auto r = check_import_files(spec, *root); !r) return r;
    if (*root == staging) {
        // The staging folder itself is the model: moved in under a name of its own, so the
        // guard cannot remove it afterwards.
        const fs::path inner = staging / ("." + spec.dir_name);
        fs::create_directory(inner, ec);
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to move model into place: {}", ec.message())};
        for (const auto& e : fs::directory_iterator(staging, ec)) {
            // inner lies in the directory being walked and cannot be moved into itself.
            if (e.path() == inner) continue;
            std::error_code mv;
            fs::rename(e.path(), inner / e.path().filename(), mv);
            if (mv) return Error{ErrorKind::Io, fmt::format("Failed to move model into place: {}", mv.message())};
        }
        root = inner;
    }
    // The rename takes the root out of staging, and the guard then removes whatever is left around
    // it.
    return swap_model_dir(models_dir, spec, *root);
}

// Adds or replaces one file and leaves the model's other files alone, so no staging directory or
// swap is involved.
Result<void> install_gguf_file(runtime::EventBus& bus, const ModelSpec& spec, const fs::path& chosen,
                               const fs::path& models_dir) {
    if (auto regular = platform_base::fs::require_regular_file(chosen); !regular) return regular.error();
    stage(bus, spec, "verifying");
    // Before the copy: a wrong file of gigabytes is refused without being copied first.
    if (auto r = check_import_gguf(spec, chosen); !r) return r;
    const fs::path name = chosen.filename();
    // With an empty name the target path would be the directory itself.
    if (name.empty()) return keyed_error(ErrorKind::InvalidInput, message_keys::NO_FILE_NAME, {});
    stage(bus, spec, "extracting");
    const fs::path dir = models_dir / spec.dir_name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create model directory: {}", ec.message())};
    // Copied under a temporary name first, so an interrupted copy never poses as the model.
    const fs::path temp = dir / ("." + name.string() + GGUF_TEMP_SUFFIX);
    const fs::path target = dir / name;
    fs::copy_file(chosen, temp, fs::copy_options::overwrite_existing, ec);
    // Both paths are in one directory, so this is a plain rename. It is skipped after a failed
    // copy, which leaves ec holding the first failure for the check below.
    if (!ec) fs::rename(temp, target, ec);
    if (ec) {
        // A separate code, so that the removal cannot overwrite the cause reported in the message.
        std::error_code ignored;
        fs::remove(temp, ignored);
        return Error{ErrorKind::Io, fmt::format("Failed to copy file: {}", ec.message())};
    }
    // The file keeps the name the user picked, so the right model under another name fails here
    // and the file just added is taken out again. Required files that were already in the
    // directory count as present.
    for (const auto& required : spec.required_files) {
        if (!present(dir / required)) {
            fs::remove(target, ec);
            std::string names;
            // Lists each required name and not just the missing one: a.gguf and b.gguf become
            // "a.gguf, b.gguf".
            for (std::size_t i = 0; i < spec.required_files.size(); ++i)
                names += (i ? ", " : "") + spec.required_files[i];
            return keyed_error(ErrorKind::InvalidInput, message_keys::IMPORT_NAME_MISMATCH, {{"list", names}});
        }
    }
    return {};
}

Result<void> install_model_folder(runtime::EventBus& bus, const ModelSpec& spec, const fs::path& chosen,
                                  const fs::path& models_dir) {
    stage(bus, spec, "verifying");
    // Checked in the chosen folder first, so a wrong one is refused before a long copy starts.
    for (const auto& name : spec.required_files)
        if (!present(chosen / name))
            return keyed_error(ErrorKind::InvalidInput, message_keys::FOLDER_MISSING_FILE, {{"name", name}});
    if (auto r = check_import_files(spec, chosen); !r) return r;
    stage(bus, spec, "extracting");
    // Copied aside first: the installed model stays until the copy is complete.
    const fs::path staging = models_dir / (IMPORT_STAGING_PREFIX + spec.dir_name);
    std::error_code ec;
    fs::remove_all(staging, ec);
    // Set before the copy, so that a half-finished one is removed when copy_dir_recursive fails.
    StagingGuard guard{staging};
    if (auto r = copy_dir_recursive(chosen, staging); !r) return r;
    // Checked again because copy_dir_recursive skips some entries: a required name that is a link
    // to a folder passes the first test, yet is missing from the copy.
    for (const auto& name : spec.required_files)
        if (!present(staging / name))
            return keyed_error(ErrorKind::InvalidInput, message_keys::IMPORTED_MISSING_FILE, {{"name", name}});
    return swap_model_dir(models_dir, spec, staging);
}

Result<nlohmann::ordered_json> import_model(runtime::EventBus& bus, const std::string& model_id, bool folder_only,
                                            std::string lang) {
    const ModelSpec* spec = find_model_spec(model_id);
    if (!spec) return Error{ErrorKind::NotFound, fmt::format("Unknown model: {}", model_id)};
    // Claimed before the dialog opens, so another job for the same model is refused while the user
    // is still choosing. Once this succeeds, the slot must be given back through end_model_job.
    auto cancel = begin_model_job(spec->id);
    if (!cancel) return std::move(cancel).error();
    const ImportKind kind = folder_only ? ImportKind::Folder : import_kind_for(*spec);
    Result<std::string> result = Error{ErrorKind::Internal, "import ended abnormally"};
    // An exception becomes an error result here so that end_model_job still runs. A slot left
    // claimed would have later jobs for this model refused as already running.
    try {
        result = import_into_dir(bus, *spec, kind, lang, *cancel);
    } catch (const std::exception& e) {
        result = Error{ErrorKind::Internal, fmt::format("import ended abnormally: {}", e.what())};
    }
    // Released before the outcome is emitted, so a listener that reacts by listing the models or
    // starting a new job does not find this one still registered.
    end_model_job(spec->id);
    if (!result) {
        emit_import_outcome(bus, spec->id, "error", &result.error(), folder_only);
        return std::move(result).error();
    }
    emit_import_outcome(bus, spec->id, *result, nullptr, folder_only);
    return nlohmann::ordered_json{{"status", *result}, {"message", nullptr}};
}

}  // namespace ql::model_download
