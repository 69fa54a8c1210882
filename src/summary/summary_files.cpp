/*
 * Loads and saves a recording's summary as a text file in that recording's folder. Both operations
 * first resolve the path through the database, so an unknown recording or a blank folder fails
 * before a file is touched. Saves to one path take turns through a table of locks and write
 * atomically; loads take no lock and rely on the atomic write to find a complete file.
 */
#include "summary/summary_files.h"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "database/repositories/recording.h"
#include "platform_base/fs/atomic_file.h"
#include "shared/text_utils.h"
#include "summary/chat_client.h"

namespace ql::summary {
namespace {

constexpr const char* LOG_TARGET = "app_lib::summary::storage";

// One lock per summary file, kept for the process (a handful of meetings per session).
std::shared_ptr<std::mutex> file_lock(const std::filesystem::path& path) {
    // Guards only the table. The caller takes the file's own lock after this function has
    // returned, so a slow write to one file does not hold up saves to others.
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard lock(registry_mutex);
    auto& slot = locks[path.string()];
    // operator[] leaves a null pointer for a new path. It is filled while the table is locked, so
    // two first saves of one path get the same mutex.
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

}  // namespace

Result<std::filesystem::path> summary_file_path(const database::ConnectionPool& pool, const std::string& recording_id,
                                                const std::string& source) {
    // The recording's row alone: its transcript is of no use here, and reading a long one held
    // the database's read lock for seconds (in rollback-journal mode every writer waited).
    auto recording = database::RecordingRepository::get(pool, recording_id);
    if (!recording) return Error{ErrorKind::Database, recording.error().message};
    if (!*recording) return Error{ErrorKind::NotFound, fmt::format("Recording not found: {}", recording_id)};
    // Trimming serves only the blank test below; the path is built from the folder text as stored.
    const auto& folder = (*recording)->folder_path;
    if (!folder || shared::trim_unicode_whitespace(*folder).empty())
        return Error{ErrorKind::InvalidInput, fmt::format("Recording {} has no folder path", recording_id)};
    return std::filesystem::path(*folder) / (source == "realtime" ? "_summary_realtime.md" : "_summary_offline.md");
}

Result<std::optional<std::string>> summary_load(const database::ConnectionPool& pool, const std::string& recording_id,
                                                const std::string& source) {
    auto path = summary_file_path(pool, recording_id, source);
    if (!path) return std::move(path).error();
    auto text = platform_base::fs::read_file(*path);
    if (!text) {
        // A recording without a summary yet is an ordinary case, so a missing file becomes an
        // empty optional and only other read failures are errors.
        if (text.error().kind == ErrorKind::NotFound) return std::optional<std::string>{};
        return Error{ErrorKind::Io, fmt::format("Failed to read summary: {}", text.error().message)};
    }
    // The lossy conversion alters only invalid UTF-8, so any difference means bad bytes. Such a
    // file is refused, because text with replacement characters could be saved back over the
    // original.
    if (shared::utf8_lossy(*text) != *text)
        return Error{ErrorKind::InvalidInput, "Failed to read summary: stream did not contain valid UTF-8"};
    return std::optional<std::string>(std::move(*text));
}

Result<std::string> summary_save(const database::ConnectionPool& pool, const std::string& recording_id,
                                 const std::string& source, const std::string& content) {
    auto path = summary_file_path(pool, recording_id, source);
    if (!path) return std::move(path).error();
    // For the logs and the reply only; the write uses the path itself, whose bytes need not be
    // valid UTF-8.
    const std::string shown = shared::utf8_lossy(path->string());
    Result<void> written;
    {
        // Declared before the guard, so the mutex is unlocked before this pointer to it goes away.
        // The block ends right after the write to keep logging outside the lock.
        auto lock = file_lock(*path);
        std::lock_guard guard(*lock);
        written = platform_base::fs::write_file_atomic(*path, content);
    }
    if (!written) {
        log_warn(LOG_TARGET, "⚠️ 总结保存失败 recording_id={} 来源={} 路径={}: {}", recording_id, source, shown,
                 written.error().message);
        return Error{ErrorKind::Io, fmt::format("Failed to write summary: {}", written.error().message)};
    }
    log_info(LOG_TARGET, "💾 总结已保存 recording_id={} 来源={} 正文 {} 字 路径={}", recording_id, source,
             char_count(content), shown);
    return shown;
}

}  // namespace ql::summary
