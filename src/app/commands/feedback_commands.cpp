/*
 * Carries out the feedback form's commands and binds them to the dispatcher. Sending feedback runs
 * as a chain of early exits: find the service base, read the credential, check the transport, post
 * the JSON, judge the HTTP status. Each failure becomes a keyed error for the page. The two log
 * collectors share a wrapper that turns exceptions into the same kind of error.
 */
#include "app/commands/feedback_commands.h"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "diagnostics/diag_bundle.h"
#include "net/http_client.h"
#include "shared/text_utils.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives one per
// character: the bytes E5 A5 BD 61 count as 2, not 4.
std::size_t count_scalars(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Lets the log say whether an optional field was given without writing its content there.
const char* presence(const std::optional<std::string>& v) { return v ? "有" : "无"; }

// A missing value becomes JSON null, so the key is still present in the body.
nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The host of an absolute URL, without user-info and port; empty when there is none.
std::string url_host(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    // Cut at the path, query or fragment first, so an "@" or ":" further on cannot be taken for
    // user-info or a port. After the scheme, "u:p@host:8080/feedback" shrinks to "u:p@host:8080",
    // then "host:8080", then "host".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // A bracketed IPv6 host holds colons itself, so it ends at "]" and keeps its brackets. Without
    // a "]", npos + 1 wraps to 0 and the result is empty.
    if (rest.starts_with('[')) return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

bool plain_http(std::string_view url) {
    if (url.size() < 7) return false;
    std::string scheme;
    for (char c : url.substr(0, 7)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http://";
}

// Passes the job's own Result through, error or not; only a thrown std::exception is turned into a
// keyed Internal error.
template <class F>
Result<std::string> guarded_job(F job) {
    try {
        return job();
    } catch (const std::exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::COLLECT_LOGS_FAILED, {{"error", e.what()}});
    }
}

}  // namespace

Result<void> submit_feedback(const std::string& text, const std::optional<std::string>& screenshot,
                             const std::optional<std::string>& contact, const std::optional<std::string>& diag_log,
                             std::chrono::milliseconds timeout) {
    log_info(LOG_TARGET, "📮 提交用户反馈：正文 {} 字，截图={}，联系方式={}，诊断日志={}", count_scalars(text),
             presence(screenshot), presence(contact), presence(diag_log));
    const auto base = shared::remote_service_api_base();
    if (!base) return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NOT_CONFIGURED, {});
    const std::string url = *base + "/feedback";
    auto read = database::remote_service_credential();
    if (!read) {
        log_warn(LOG_TARGET, "⚠️ 用户反馈提交失败: {}", read.error().message);
        return keyed_error(read.error().kind, message_keys::SUBMIT_FAILED, {{"error", read.error()}});
    }
    const std::string credential = std::move(*read);
    // Checked before the body is built, so a refused credential never reaches a request. With an
    // empty credential there is nothing to protect and plain http is allowed.
    if (!credential.empty() && plain_http(url) && !net::is_loopback_host(url_host(url))) {
        // The reason goes to both the log and the page, so it names the host alone, not the full
        // URL with its user-info.
        const auto reason = fmt::format("refusing to send the service credential over plain http to {}", url_host(url));
        log_warn(LOG_TARGET, "⚠️ 用户反馈提交失败（网络错误）: {}", reason);
        return keyed_error(ErrorKind::InvalidInput, message_keys::SUBMIT_FAILED, {{"error", reason}});
    }

    nlohmann::ordered_json body;
    body["text"] = text;
    body["screenshot"] = optional_text(screenshot);
    body["contact"] = optional_text(contact);
    body["diag_log"] = optional_text(diag_log);
    body["api_key"] = credential;
    net::HttpRequest request{
        .method = "POST",
        .url = url,
        .headers = {{"Content-Type", "application/json"}},
        .body = body.dump(),
        .timeout = timeout,
    };
    // An error here means no usable HTTP reply; a reply with a failing status is handled
    // separately below and reported as a gateway error.
    auto response = net::send(request);
    if (!response) {
        log_warn(LOG_TARGET, "⚠️ 用户反馈提交失败（网络错误）: {}", response.error().message);
        return keyed_error(response.error().kind, message_keys::SUBMIT_FAILED, {{"error", response.error()}});
    }
    const std::string status = net::status_with_reason(response->status);
    if (!response->success()) {
        log_warn(LOG_TARGET, "⚠️ 用户反馈提交失败：网关返回 HTTP {}", status);
        return keyed_error(ErrorKind::Network, message_keys::GATEWAY_HTTP, {{"error", status}});
    }
    log_info(LOG_TARGET, "✅ 用户反馈已提交（网关 HTTP {}）", status);
    return {};
}

// Having no log folder is a normal answer, an empty optional inside a successful Result, not an
// error.
Result<std::optional<std::string>> get_log_dir() {
    auto dir = diagnostics::app_log_dir();
    if (!dir) return std::optional<std::string>{};
    return std::optional<std::string>{shared::utf8_lossy(dir->native())};
}

Result<std::string> collect_diag_log(std::optional<std::uint64_t> max_files, std::optional<std::uint32_t> since_hours,
                                     std::optional<std::int64_t> since_ms, std::optional<std::int64_t> until_ms) {
    // Capturing by reference is fine because the job runs to its end before this call returns.
    return guarded_job([&] { return diagnostics::build_diag_log(max_files, since_hours, since_ms, until_ms); });
}

Result<std::string> collect_manual_logs(const std::vector<std::string>& paths) {
    return guarded_job([&] { return diagnostics::build_manual_logs(paths); });
}

void register_feedback_commands(dispatch::Registry& r) {
    // File reading and the feedback upload block: all run on the blocking pool.
    constexpr auto B = dispatch::RunOn::Blocking;
    // A lambda is needed here because a function pointer does not carry the default timeout;
    // calling with four arguments applies FEEDBACK_TIMEOUT.
    r.bind("submit_feedback",
           [](std::string text, std::optional<std::string> screenshot, std::optional<std::string> contact,
              std::optional<std::string> diag_log) { return submit_feedback(text, screenshot, contact, diag_log); },
           B);
    r.bind("collect_diag_log", &collect_diag_log, B);
    r.bind("collect_manual_logs", &collect_manual_logs, B);
    r.bind("get_log_dir", &get_log_dir, B);
}

}  // namespace ql::app
