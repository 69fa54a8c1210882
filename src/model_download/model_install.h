#pragma once
// Putting a model directory into place. A replacement is a swap: the old directory is
// renamed aside, the new one renamed in, and the old one restored when that fails or
// removed after it succeeds. Staging folders (".download-", ".import-" + dir_name) and a
// swap's leftovers from a crash are cleaned up at the model's next job.

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "common/result.h"
#include "model_download/archive.h"
#include "model_download/catalogue.h"

namespace ql::model_download {

inline constexpr const char* DOWNLOAD_STAGING_PREFIX = ".download-";
inline constexpr const char* IMPORT_STAGING_PREFIX = ".import-";
inline constexpr const char* SWAP_ASIDE_PREFIX = ".old-";
inline constexpr const char* GGUF_TEMP_SUFFIX = ".importing";

// Restores a model directory left aside by an interrupted swap and removes the staging
// folders of that model. Failures are logged and ignored.
void clean_model_leftovers(const std::filesystem::path& models_dir, const ModelSpec& spec);

// At start-up: clean_model_leftovers for every catalogue model that has no job running, so
// what an interrupted download or import staged is gone before the user starts another.
void clean_interrupted_model_jobs(const std::filesystem::path& models_dir);

// Moves `fresh` to `models_dir/<dir_name>`, swapping out an existing directory. On failure
// the old directory is back in place and `fresh` is left for the caller to delete.
Result<void> swap_model_dir(const std::filesystem::path& models_dir, const ModelSpec& spec,
                            const std::filesystem::path& fresh);

// The rename that moves the new directory in; tests replace it to inject a failure.
using DirRenamer = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
void set_dir_renamer_for_tests(DirRenamer renamer);

// The archive's single top folder (a real folder, not a link), else `dir` itself.
// Error: "Failed to read directory: …".
Result<std::filesystem::path> find_extracted_root(const std::filesystem::path& dir);

// Copies a tree. Links are followed only to regular files; other special entries (FIFOs,
// sockets, devices, links to folders) are skipped with a warning. Errors:
// "Failed to create directory: …", "Failed to read directory: …", "Failed to copy file: …".
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// Chooses the extractor by the lowered file name: .tar.bz2, .tar.gz, .tgz, .zip.
Result<void> extract_model_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                   const ArchiveLimits& limits);

}  // namespace ql::model_download
