#pragma once
// The fixed catalogue of the eight local models the user can download, import and delete,
// and the questions other subsystems ask of it. Read-only after first use (tests aside, see
// set_model_size_for_tests); any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ql::model_download {

struct ModelSource {
    enum class Kind { Archive, Repo } kind = Kind::Archive;
    std::string url{};                        // Archive: one .tar.bz2
    std::string base_url{};                   // Repo
    std::string revision_path{};              // Repo: between the base and a file
    std::vector<std::string> remote_files{};  // Repo: paths below the revision, in order

    // The archive url or the repository base, the address labels are read from.
    const std::string& address() const { return kind == Kind::Archive ? url : base_url; }
};

struct ModelSpec {
    std::string id;
    std::string display_name;
    std::string dir_name;
    std::vector<ModelSource> sources;
    std::vector<std::string> required_files;
    std::uint64_t size_bytes = 0;
    // True when `size_bytes` is the exact size of the one required file (the GGUF entries);
    // otherwise it is the download's approximate size. 0 bytes: not known.
    bool size_exact = false;
};

// The eight entries in their fixed order, built once from model_hosts().
const std::vector<ModelSpec>& model_catalogue();

inline constexpr std::string_view summary_model_ids[] = {
    "qwen2.5-3b-instruct-q4_k_m", "qwen3-4b-instruct-2507-q4_k_m", "gemma-3-4b-it-q4_k_m"};

// Exact, case-sensitive match of the whole id.
const ModelSpec* find_model_spec(std::string_view id);
std::optional<std::string> model_dir_name(std::string_view id);

// True when every required file exists directly in <models_dir>/<dir_name>. Blocks on the
// file system; never fails.
bool model_files_present(const std::filesystem::path& models_dir, const ModelSpec& spec);
// The Hy-MT2 translation model in the current models folder.
bool hy_mt2_model_present();

// The download addresses of a source: its url, or one per remote file.
std::vector<std::string> source_urls(const ModelSource& source);
// <base without trailing "/">/<revision>/<remote path>
std::string repo_file_url(const ModelSource& source, const std::string& remote_path);

// Tests: gives the entry `id` another size (none: its own again), so a small file the tests
// make can stand for the model. Call only while no job of that model runs.
void set_model_size_for_tests(std::string_view id, std::optional<std::uint64_t> size_bytes);

// Checks the first four bytes for "GGUF".
Result<void> validate_gguf_file(const std::filesystem::path& path);

}  // namespace ql::model_download
