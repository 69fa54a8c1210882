/*
 * Builds log bundles as text. build_diag_log finds its files through choose_files, while
 * build_manual_logs takes paths from its caller and reads those that may_attach accepts. Each file
 * becomes one section: its tail from read_log_tail or, for a recording period, the lines stamped
 * within that period. Log text goes through redact_log_text and section headings through
 * mask_home_paths before they join the bundle. The total limit is tested between files, so the
 * last section may carry a bundle past it.
 */
#include "diagnostics/diag_bundle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/log.h"
#include "diagnostics/log_redaction.h"
#include "diagnostics/log_time.h"
#include "platform/process/system_facts.h"
#include "platform_base/fs/atomic_file.h"
#include "shared/picked_files.h"
#include "shared/text_utils.h"

namespace ql::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_TARGET = "app_lib::diagnostics";
constexpr const char* LOG_FILE_VAR = "APP_LOG_FILE";
constexpr std::size_t LINE_BUFFER_BYTES = 8 * 1024;

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Strict check that stops a period extract at the first line that is not UTF-8. The lead byte
// gives the length and the first payload bits, and each following byte adds six: C3 A9 starts as
// 0x03, then 0x03 << 6 | 0x29 gives 0xE9. An empty string is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        // C0 and C1 are left out because they could only encode values below 0x80, which is why
        // the overlong test below needs no two-byte case.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end fails here, before s[i + k] could read past it: with 2
        // bytes left and extra at 2, i + 2 equals the size.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A path as text for the bundle; invalid UTF-8 becomes U+FFFD.
std::string path_text(const fs::path& p) { return shared::utf8_lossy(p.native()); }

// Keeps an unset variable apart from an empty one: None against Some(""). Quotes and backslashes
// get a backslash in front, so a"b becomes Some("a\"b").
std::string debug_form(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    for (char c : *value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\")";
}

std::string limit_note() {
    return fmt::format("\n---- 已达诊断日志总量上限（{} 字节），其余文件未附加 ----\n", BUNDLE_LIMIT_BYTES);
}

void end_with_newline(std::string& bundle) {
    if (bundle.empty() || bundle.back() != '\n') bundle += '\n';
}

// An unreadable time gives nullopt, and choose_files then leaves that file out.
std::optional<std::chrono::system_clock::time_point> modified(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return std::chrono::file_clock::to_sys(t);
}

struct Candidate {
    fs::path path;
    std::chrono::system_clock::time_point modified;
};

// The file named by the variable comes first, whatever its extension or age, then the folder's
// .log files from newest to oldest. The cut to limit comes last, so the first file takes up one of
// the places: with limit 2 and three other logs, only the newest of those is kept.
std::vector<fs::path> choose_files(const DiagLogRange& range, std::size_t limit) {
    std::vector<fs::path> files;
    if (auto current = platform::env_utf8(LOG_FILE_VAR)) {
        std::error_code ec;
        if (fs::is_regular_file(*current, ec)) files.emplace_back(*current);
    }
    std::optional<std::chrono::system_clock::time_point> threshold;
    if (const auto* h = std::get_if<LastHours>(&range))
        threshold = std::chrono::system_clock::now() - std::chrono::hours(h->hours);
    // A file last written before the period began is taken to hold no lines from it. There is no
    // upper bound, since a file written later may still contain the period. A negative start
    // counts as 1970.
    if (const auto* p = std::get_if<RecordingPeriod>(&range))
        threshold = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(std::max<std::int64_t>(p->since_ms, 0));

    if (auto dir = app_log_dir()) {
        std::vector<Candidate> found;
        std::error_code ec;
        // The error_code forms report failure through ec, so a folder that cannot be opened or
        // read further ends the loop with what was found so far.
        for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".log") continue;
            auto when = modified(p);
            if (!when || (threshold && *when < *threshold)) continue;
            found.push_back({p, *when});
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
        for (auto& c : found) {
            // Compares the spelling only: ./logs/a.log and logs/a.log match, but a link and its
            // target do not.
            const auto same = [&](const fs::path& f) { return f.lexically_normal() == c.path.lexically_normal(); };
            if (std::none_of(files.begin(), files.end(), same)) files.push_back(std::move(c.path));
        }
    }
    if (files.size() > limit) files.resize(limit);
    return files;
}

void append_tail_section(std::string& bundle, const std::string& label, const std::string& path) {
    auto tail = read_log_tail(path);
    if (!tail) {
        bundle += mask_home_paths(fmt::format("\n---- [{}] {} 读取失败 ----\n", label, path));
        return;
    }
    bundle += mask_home_paths(fmt::format("\n---- [{}] {} （尾部 {} 字节）----\n", label, path, tail->size()));
    bundle += redact_log_text(*tail);
    end_with_newline(bundle);
}

// Reads the file from its start, because the period may lie anywhere in it. Lines outside the
// period are skipped and do not end the reading, so the stamps need not be in order.
void append_period_section(std::string& bundle, std::size_t index, const fs::path& path, const RecordingPeriod& period) {
    const std::string shown = path_text(path);
    std::error_code type_ec;
    // The type is tested before fopen because opening a FIFO for reading would block until a
    // writer appears.
    FilePtr file(fs::is_regular_file(path, type_ec) ? std::fopen(path.c_str(), "rb") : nullptr);
    if (!file) {
        bundle += mask_home_paths(fmt::format("\n---- [{}] {} 读取失败 ----\n", index, shown));
        return;
    }
    std::string extract;
    bool cut = false;
    std::optional<std::int64_t> current;
    std::string line;
    char buf[LINE_BUFFER_BYTES];
    bool ended = false;
    // Takes one whole line; false ends the file's reading.
    auto take = [&](std::string_view l) {
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        // Ends this file but keeps the lines already extracted; cut stays false, so the heading
        // does not report a truncation.
        if (!valid_utf8(l)) return false;
        // A line without a stamp inherits the last one seen, which keeps a multi-line message
        // whole. Lines before the first stamp are dropped. Both ends of the period are included.
        if (auto stamp = line_stamp_ms(l)) current = stamp;
        if (!current || *current < period.since_ms || *current > period.until_ms) return true;
        // The >= leaves room for the line feed: 524,286 bytes of text plus one still fit, and
        // 524,287 plus one reach the limit exactly. A line that does not fit is dropped whole.
        if (extract.size() + l.size() >= PERIOD_EXTRACT_BYTES) {
            cut = true;
            return false;
        }
        extract.append(l);
        extract += '\n';
        return true;
    };
    while (!ended) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        if (n == 0) break;  // end of file or a read error: what was taken stays
        std::string_view chunk(buf, n);
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                // The rest has no line feed, so it waits for the next read and a line may span
                // several buffers. From "ab\nc", ab is taken and c stays in line.
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, nl));
            chunk.remove_prefix(nl + 1);
            if (!take(line)) {
                ended = true;
                break;
            }
            line.clear();
        }
    }
    // A last line without a line feed (the logger may be writing it) is taken as it is.
    if (!ended && !line.empty() && !std::ferror(file.get())) take(line);

    bundle += mask_home_paths(fmt::format("\n---- [{}] {} （录音期间 {} 字节{}）----\n", index, shown, extract.size(),
                                          cut ? "，达上限已截断" : ""));
    if (extract.empty()) {
        bundle += "（该文件在录音期间没有日志行）\n";
        return;
    }
    bundle += redact_log_text(extract);
    end_with_newline(bundle);
}

// Expects a path that is already resolved. The log folder is resolved too, otherwise a link in its
// own path would make the comparison fail. The parent must be equal, so files in subfolders are
// refused.
bool is_in_log_folder(const fs::path& resolved) {
    auto dir = app_log_dir();
    if (!dir) return false;
    std::error_code ec;
    const auto real_dir = fs::weakly_canonical(*dir, ec);
    if (ec) return false;
    return resolved.parent_path() == real_dir && resolved.extension() == ".log" && fs::is_regular_file(resolved, ec);
}

// A file the user chose in this run, or one of the application's own log files. Anything
// else a page names (a key file, say) must not be read and sent away.
bool may_attach(const std::string& path) {
    std::error_code ec;
    // Links are resolved first, so a link inside the log folder is judged by its target.
    const auto resolved = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return false;
    return shared::was_picked(resolved) || is_in_log_folder(resolved);
}

}  // namespace

std::optional<fs::path> app_log_dir() {
    if (auto file = platform::env_utf8(LOG_FILE_VAR)) {
        // A bare file name such as app.log has an empty parent, and the search goes on to the
        // folders below.
        const fs::path parent = fs::path(*file).parent_path();
        if (!parent.empty()) return parent;
    }
    std::error_code ec;
    // Where the process entry puts them when it can.
    if (auto state = platform::user_state_home()) {
        const auto logs = *state / "quorumlane" / "logs";
        if (fs::is_directory(logs, ec)) return logs;
    }
    if (fs::is_directory("logs", ec)) return fs::path("logs");
    return std::nullopt;
}

Result<std::string> read_log_tail(const fs::path& path) {
    // Only a regular file of bounded size: a FIFO or a link to a device named "*.log" must
    // neither block the bundle nor feed it for ever.
    auto read = platform_base::fs::read_file(path);
    if (!read) return std::move(read).error();
    const std::string& bytes = *read;
    if (bytes.size() <= LOG_TAIL_BYTES) return shared::utf8_lossy(bytes);
    // The loop below moves start past continuation bytes so that the tail does not begin inside a
    // character. In a file of 327,683 bytes start is 3; if bytes 3 and 4 are continuation bytes,
    // it becomes 5.
    std::size_t start = bytes.size() - LOG_TAIL_BYTES;
    while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
    return shared::utf8_lossy(std::string_view(bytes).substr(start));
}

std::string describe_diag_range(const DiagLogRange& range) {
    if (const auto* r = std::get_if<LastRuns>(&range))
        return fmt::format("最近 {} 次运行（按文件数，每文件 ≤320KB）", r->count);
    if (const auto* h = std::get_if<LastHours>(&range))
        return fmt::format("最近 {} 小时（按时间窗，每文件 ≤320KB）", h->hours);
    const auto& p = std::get<RecordingPeriod>(range);
    return fmt::format("录音期间 {} ~ {}（按行抽取，每文件 ≤512KB）", format_local_ms(p.since_ms),
                       format_local_ms(p.until_ms));
}

std::string build_diag_log(std::optional<std::uint64_t> max_files, std::optional<std::uint32_t> since_hours,
                           std::optional<std::int64_t> since_ms, std::optional<std::int64_t> until_ms) {
    DiagLogRange range;
    std::size_t limit = MAX_BUNDLE_FILES;
    if (since_ms) {
        range = RecordingPeriod{*since_ms, until_ms.value_or(now_ms())};
    } else if (since_hours) {
        range = LastHours{*since_hours};
    } else {
        // For runs the file count is the range itself: 0 becomes 1 and 50 becomes 20. choose_files
        // applies no age threshold in this case.
        const std::uint64_t count = std::clamp<std::uint64_t>(max_files.value_or(DEFAULT_LAST_RUNS), 1, MAX_BUNDLE_FILES);
        range = LastRuns{count};
        limit = count;
    }

    const auto files = choose_files(range, limit);
    if (files.empty())
        return mask_home_paths(fmt::format("[diag] 未找到客户端日志文件（范围：{}；APP_LOG_FILE={}）\n",
                                           describe_diag_range(range), debug_form(platform::env_utf8(LOG_FILE_VAR))));

    std::string bundle = fmt::format("==== Quorumlane 诊断日志 ====\n版本: {}\n系统: {} {}\n时间: {}\n范围: {}\n文件数: {}\n",
                                     QL_APP_VERSION, "linux", "x86_64", local_now_text(), describe_diag_range(range),
                                     files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // At 1,499,999 bytes another file is still started; at 1,500,000 the note takes its place.
        if (bundle.size() >= BUNDLE_LIMIT_BYTES) {
            bundle += limit_note();
            break;
        }
        if (const auto* period = std::get_if<RecordingPeriod>(&range))
            append_period_section(bundle, i + 1, files[i], *period);
        else
            append_tail_section(bundle, std::to_string(i + 1), path_text(files[i]));
    }
    return bundle;
}

std::string build_manual_logs(const std::vector<std::string>& paths) {
    // Refused and unreadable paths count towards the twenty as well.
    const std::size_t count = std::min<std::size_t>(paths.size(), MAX_BUNDLE_FILES);
    std::string bundle = fmt::format("==== 用户手动附加的日志文件 ====\n时间: {}\n文件数: {}\n", local_now_text(), count);
    for (std::size_t i = 0; i < count; ++i) {
        if (bundle.size() >= BUNDLE_LIMIT_BYTES) {
            bundle += limit_note();
            break;
        }
        const std::string label = fmt::format("手动 {}", i + 1);
        if (!may_attach(paths[i])) {
            log_warn(LOG_TARGET, "Refused to attach a file that was neither picked nor a log file: {}",
                     mask_home_paths(paths[i]));
            // The wording matches that for an unreadable file; only the log line above tells a
            // refusal apart.
            bundle += mask_home_paths(fmt::format("\n---- [{}] {} 读取失败 ----\n", label, paths[i]));
            continue;
        }
        append_tail_section(bundle, label, paths[i]);
    }
    return bundle;
}

}  // namespace ql::diagnostics
