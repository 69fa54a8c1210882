/*
 * Holds the fixed list of downloadable models and answers questions about it: lookup by id, folder
 * name, download addresses and presence on disk. build_catalogue joins the hosts from
 * model_hosts() with fixed repository and file names. The list is built on first use and never
 * grows or shrinks afterwards, so pointers from find_model_spec stay valid for the rest of the
 * process. Each spec lists its sources with the direct address first, and source_urls expands one
 * source into the addresses to fetch. validate_gguf_file is independent of the list and looks only
 * at a file's first bytes.
 */
#include "model_download/catalogue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "model_download/model_hosts.h"
#include "model_download/models_directory.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::model_download {
namespace {

namespace fs = std::filesystem;

constexpr const char* SPEECH_TOOLKIT_ACCOUNT = "k2-fsa";

ModelSource archive_source(std::string url) {
    return ModelSource{.kind = ModelSource::Kind::Archive, .url = std::move(url)};
}

ModelSource repo_source(std::string base, std::string revision, std::vector<std::string> files) {
    return ModelSource{.kind = ModelSource::Kind::Repo,
                       .base_url = std::move(base),
                       .revision_path = std::move(revision),
                       .remote_files = std::move(files)};
}

std::vector<ModelSource> speech_sources(const ModelHosts& h, const std::string& dir_name) {
    const std::string asset = fmt::format("{}/{}/sherpa-onnx/releases/download/asr-models/{}.tar.bz2",
                                          h.code_host, SPEECH_TOOLKIT_ACCOUNT, dir_name);
    // The proxy takes the complete original address as its path, giving "<proxy>/<host>/...", so
    // both sources deliver the same archive.
    return {archive_source(asset), archive_source(h.code_proxy + "/" + asset)};
}

// Gives two sources, or three with on_second_hub, all with the same account, repository and file
// list.
std::vector<ModelSource> hub_sources(const ModelHosts& h, const std::string& account, const std::string& repo,
                                     const std::vector<std::string>& files, bool on_second_hub) {
    std::vector<ModelSource> out{
        repo_source(fmt::format("{}/{}/{}", h.hub, account, repo), "resolve/main", files),
        repo_source(fmt::format("{}/{}/{}", h.hub_mirror, account, repo), "resolve/main", files)};
    // This hub has an extra "models" path segment and uses the branch name "master" where the
    // others use "main".
    if (on_second_hub)
        out.push_back(repo_source(fmt::format("{}/models/{}/{}", h.second_hub, account, repo), "resolve/master", files));
    return out;
}

std::vector<ModelSpec> build_catalogue(const ModelHosts& h) {
    // Paths inside the repository, used to build download addresses.
    const std::vector<std::string> opus_files{"onnx/encoder_model_int8.onnx", "onnx/decoder_model_merged_int8.onnx",
                                              "source.spm", "target.spm", "tokenizer.json", "generation_config.json"};
    // Names looked for directly in the model's folder, hence without "onnx/". The .spm files and
    // generation_config.json are not listed, so their absence does not make the model count as
    // missing.
    const std::vector<std::string> opus_required{"encoder_model_int8.onnx", "decoder_model_merged_int8.onnx",
                                                 "tokenizer.json"};
    // One file serves as both the download list and the required list, so the remote name and the
    // name looked for on disk are the same.
    auto gguf = [&](std::string id, std::string name, std::string dir, std::string account, std::string repo,
                    std::string file, std::uint64_t size, bool second_hub) {
        return ModelSpec{std::move(id), std::move(name), std::move(dir),
                         hub_sources(h, account, repo, {file}, second_hub), {file}, size, true};
    };
    const std::string sense_dir = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
    const std::string aro_dir = "sherpa-onnx-r-aro-480ms-streaming-zipformer-transducer-zh-en-punct-2026-06-05";
    // The fields are filled by position, so their order must match ModelSpec. The entries written
    // out here leave the last field at its default; those made by gguf set it to true.
    std::vector<ModelSpec> c;
    c.push_back({"sense-voice", "SenseVoice 多语言模型（中/英/日/韩/粤）", sense_dir, speech_sources(h, sense_dir),
                 {"model.onnx", "tokens.txt"}, 896000000});
    c.push_back({"r-aro-480ms", "R-ARO 流式模型（中英，带标点，480ms）", aro_dir, speech_sources(h, aro_dir),
                 {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"}, 584100000});
    c.push_back({"opus-mt-zh-en", "OPUS-MT 翻译模型（中 → 英）", "opus-mt-zh-en",
                 hub_sources(h, "Xenova", "opus-mt-zh-en", opus_files, true), opus_required, 120000000});
    c.push_back({"opus-mt-en-zh", "OPUS-MT 翻译模型（英 → 中）", "opus-mt-en-zh",
                 hub_sources(h, "Xenova", "opus-mt-en-zh", opus_files, true), opus_required, 120000000});
    c.push_back(gguf("qwen2.5-3b-instruct-q4_k_m", "Qwen2.5-3B-Instruct（会议总结）", "qwen2.5-3b-instruct", "Qwen",
                     "Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf", 2104932768, true));
    c.push_back(gguf("qwen3-4b-instruct-2507-q4_k_m", "Qwen3-4B-Instruct-2507（会议总结）", "qwen3-4b-instruct-2507",
                     "bartowski", "Qwen_Qwen3-4B-Instruct-2507-GGUF", "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
                     2497280736, false));
    c.push_back(gguf("gemma-3-4b-it-q4_k_m", "Gemma-3-4B-it（会议总结）", "gemma-3-4b-it", "bartowski",
                     "google_gemma-3-4b-it-GGUF", "google_gemma-3-4b-it-Q4_K_M.gguf", 2489758112, false));
    c.push_back(gguf("hy-mt2-1.8b-q4_k_m", "Hy-MT2-1.8B（高质量翻译）", "hy-mt2-1.8b", "quorumlane-models",
                     "Hy-MT2-1.8B-GGUF", "Hy-MT2-1.8B-Q4_K_M.gguf", 1133080448, false));
    return c;
}

// "a//" becomes "a", and a string of slashes only becomes empty.
std::string trim_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The only mutable access to the list; outside this namespace it is handed out as const. The hosts
// are read once, when the list is first built.
std::vector<ModelSpec>& catalogue_entries() {
    static std::vector<ModelSpec> catalogue = build_catalogue(model_hosts());
    return catalogue;
}

}  // namespace

const std::vector<ModelSpec>& model_catalogue() { return catalogue_entries(); }

// Overrides a size in place, so pointers to the spec see the new value. nullopt restores the built
// size, and an unknown id changes nothing.
void set_model_size_for_tests(std::string_view id, std::optional<std::uint64_t> size_bytes) {
    // A second, untouched list that remembers the built sizes. The same builder made both, so an
    // index means the same model in each.
    static const std::vector<ModelSpec> built = build_catalogue(model_hosts());
    for (std::size_t i = 0; i < built.size(); ++i)
        if (built[i].id == id) catalogue_entries()[i].size_bytes = size_bytes.value_or(built[i].size_bytes);
}

// Matches the id exactly, case included; an unknown id gives nullptr, which callers have to test.
const ModelSpec* find_model_spec(std::string_view id) {
    for (const auto& spec : model_catalogue())
        if (spec.id == id) return &spec;
    return nullptr;
}

std::optional<std::string> model_dir_name(std::string_view id) {
    const ModelSpec* spec = find_model_spec(id);
    if (!spec) return std::nullopt;
    return spec->dir_name;
}

// Tests existence only, not size or content, so a truncated file counts as present. A spec with no
// required files would count as present even without a folder.
bool model_files_present(const fs::path& models_dir, const ModelSpec& spec) {
    const fs::path dir = models_dir / spec.dir_name;
    for (const auto& name : spec.required_files) {
        std::error_code ec;
        // status follows symbolic links, so a link whose target is gone counts as missing. Errors
        // such as a denied folder also give false instead of throwing.
        const auto st = fs::status(dir / name, ec);
        if (ec || !fs::exists(st)) return false;
    }
    return true;
}

bool hy_mt2_model_present() {
    const ModelSpec* spec = find_model_spec("hy-mt2-1.8b-q4_k_m");
    return spec && model_files_present(model_download::current_models_dir(), *spec);
}

// Trimming the base avoids a double slash: "host/repo/" with "resolve/main" and "source.spm" gives
// "host/repo/resolve/main/source.spm". The remote path is inserted as it is, without escaping.
std::string repo_file_url(const ModelSource& source, const std::string& remote_path) {
    return fmt::format("{}/{}/{}", trim_trailing_slashes(source.base_url), source.revision_path, remote_path);
}

// An archive gives one address; a repository gives one per remote file, in list order.
std::vector<std::string> source_urls(const ModelSource& source) {
    if (source.kind == ModelSource::Kind::Archive) return {source.url};
    std::vector<std::string> out;
    for (const auto& f : source.remote_files) out.push_back(repo_file_url(source, f));
    return out;
}

// Reads just the four-byte signature, so passing says nothing about the rest of the file.
Result<void> validate_gguf_file(const fs::path& path) {
    // Closes the file on every return; unique_ptr does not call its deleter on a null pointer, so
    // a failed open is fine.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return Error{ErrorKind::Io, fmt::format("Failed to open file: {}", std::strerror(errno))};
    unsigned char magic[4];
    // Items of size 1 make the result a byte count, so a 3-byte file returns 3 and is reported as
    // too small.
    if (std::fread(magic, 1, 4, f.get()) != 4) return keyed_error(ErrorKind::InvalidInput, message_keys::GGUF_TOO_SMALL, {});
    // Compares exactly four bytes, because the array has no terminating zero.
    if (std::memcmp(magic, "GGUF", 4) != 0) return keyed_error(ErrorKind::InvalidInput, message_keys::GGUF_BAD_MAGIC, {});
    return {};
}

}  // namespace ql::model_download
