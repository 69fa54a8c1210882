/*
 * Keeps one JSON file of notice documents per language code, plus a plain one for calls without a
 * code. query_lang decides what may serve as a code; the result is used both in the request
 * address and in the file name, so it has to run before the other functions get the code. Loading
 * falls back from the code's file to the plain one, while saving touches only the file of the code
 * it was given.
 */
#include "remote_messages/notice_cache.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform_base/fs/atomic_file.h"
#include "shared/strict_json.h"
#include "shared/text_utils.h"
#include "model_download/models_directory.h"

namespace ql::remote_messages {
namespace {

namespace fs = std::filesystem;

constexpr const char* CACHE_FOLDER = "quorumlane";

// One lock per cache file, so two calls for one language never interleave their writes.
std::mutex& writer_lock(const fs::path& file) {
    static std::mutex table_mutex;
    static std::map<fs::path, std::unique_ptr<std::mutex>> locks;
    // The table lock covers only the lookup. The returned reference outlives it because entries
    // are never erased and each mutex has its own allocation.
    std::lock_guard lock(table_mutex);
    auto& slot = locks[file];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

std::optional<fs::path> cache_folder() {
    auto config = model_download::roaming_config_dir();
    if (!config) return std::nullopt;
    return *config / CACHE_FOLDER;
}

}  // namespace

std::optional<std::string> query_lang(const std::optional<std::string>& lang) {
    if (!lang) return std::nullopt;
    const std::string_view code = shared::trim_unicode_whitespace(*lang);
    if (code.empty()) return std::nullopt;
    // " zh-CN " becomes "zh-CN", while "en_US" gives none because of the underscore. Dots and
    // slashes are refused as well, so a code cannot lead out of the cache folder.
    for (char c : code) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return std::nullopt;
    }
    return std::string(code);
}

std::string append_lang_query(std::string address, const std::optional<std::string>& code) {
    // The address must not have a query yet, since the "?" is added unconditionally.
    if (code) address += "?lang=" + *code;
    return address;
}

std::optional<fs::path> notice_cache_path(const std::optional<std::string>& code) {
    auto folder = cache_folder();
    if (!folder) return std::nullopt;
    return *folder / (code ? "notice_documents." + *code + ".json" : std::string("notice_documents.json"));
}

std::vector<NoticeDocument> load_cached_notice_documents(const std::optional<std::string>& code) {
    std::vector<std::optional<fs::path>> candidates;
    if (code) candidates.push_back(notice_cache_path(code));
    candidates.push_back(notice_cache_path(std::nullopt));
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        auto text = platform_base::fs::read_file(*candidate);
        if (!text) continue;
        auto parsed = shared::parse_strict(*text);
        if (!parsed || !parsed->is_object()) continue;
        auto items = parsed->find("items");
        if (items == parsed->end() || !items->is_array()) continue;
        std::vector<NoticeDocument> docs;
        for (const auto& element : *items)
            if (auto doc = read_notice_document(element)) docs.push_back(std::move(*doc));
        // An items array decides even when no element of it reads, so an empty list here does not
        // fall through to the plain file.
        return docs;
    }
    return {};
}

void save_notice_documents_cache(const std::optional<std::string>& code, const std::vector<NoticeDocument>& docs) {
    const auto path = notice_cache_path(code);
    if (!path) return;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    nlohmann::ordered_json content;
    content["items"] = items_json(docs);
    std::lock_guard lock(writer_lock(*path));
    (void)platform_base::fs::write_file_atomic(*path, content.dump(2));
}

}  // namespace ql::remote_messages
