/*
 * Fetches notices over HTTP and hands them back as ordered JSON. Each call cleans the language
 * code, adds it to the address, sends a GET, and passes the body through the size check, the
 * strict parser and a record reader before writing it out again. They differ in how they fail: the
 * single records return an error, notice documents fall back to the cache, and remote messages put
 * an empty value in place of the part that failed. The commands registered at the end wrap these
 * calls.
 */
#include "remote_messages/remote_notices.h"

#include <fmt/format.h>

#include "net/http_client.h"
#include "remote_messages/notice_cache.h"
#include "remote_messages/notice_records.h"
#include "shared/strict_json.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::remote_messages {
namespace {

using json = nlohmann::json;


// An error here means no usable response came back; callers check the status of a response
// themselves.
Result<net::HttpResponse> get(const std::string& url, std::chrono::milliseconds timeout) {
    return net::send(net::HttpRequest{.method = "GET", .url = url, .timeout = timeout});
}

// The body as JSON; a body over the size limit is as unreadable as one that is not JSON.
Result<json> read_body(const net::HttpResponse& response) {
    // The limit is inclusive: 1048576 bytes still go to the parser, one more is refused unparsed.
    if (response.body.size() > MAX_NOTICE_BODY_BYTES)
        return Error{ErrorKind::InvalidInput,
                     fmt::format("response body larger than {} bytes", MAX_NOTICE_BODY_BYTES)};
    return shared::parse_strict(response.body);
}

// The shared path of the welcome and important-notice commands.
template <class Reader>
Result<nlohmann::ordered_json> fetch_record(const std::optional<std::string>& lang, const char* path, Reader read,
                                            std::chrono::milliseconds timeout) {
    // Checked first, so without a configured service no request is made.
    const auto base = shared::remote_service_api_base();
    if (!base) return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NOT_CONFIGURED, {});
    auto response = get(append_lang_query(*base + path, query_lang(lang)), timeout);
    // The client's own error kind is passed on here, while a reply with a failing status is always
    // reported as a network error.
    if (!response) return keyed_error(response.error().kind, message_keys::REQUEST_FAILED, {{"error", response.error()}});
    if (!response->success())
        return keyed_error(ErrorKind::Network, message_keys::GATEWAY_ANSWERED, {{"error", net::status_with_reason(response->status)}});
    auto body = read_body(*response);
    if (!body) return keyed_error(ErrorKind::InvalidInput, message_keys::PARSE_FAILED, {{"error", body.error()}});
    auto record = read(*body);
    // JSON of the wrong shape is reported under the same key as text that is not JSON; only the
    // inner error tells them apart.
    if (!record) return keyed_error(ErrorKind::InvalidInput, message_keys::PARSE_FAILED, {{"error", record.error()}});
    return to_json(*record);
}

nlohmann::ordered_json items_reply(const std::vector<NoticeDocument>& docs) {
    nlohmann::ordered_json reply;
    reply["items"] = items_json(docs);
    return reply;
}

// Compares by version and updated_at, whatever the order: versions 2, 1 match a cached 1, 2 when
// their times agree. Titles and bodies are not compared, so a changed text is noticed only if one
// of those two values changed with it.
bool same_revisions(const std::vector<NoticeDocument>& fresh, const std::vector<NoticeDocument>& cached) {
    if (fresh.size() != cached.size()) return false;
    for (const auto& f : fresh) {
        bool found = false;
        for (const auto& c : cached)
            if (c.version == f.version && c.updated_at == f.updated_at) found = true;
        if (!found) return false;
    }
    return true;
}

}  // namespace

Result<nlohmann::ordered_json> fetch_welcome(const std::optional<std::string>& lang, std::chrono::milliseconds timeout) {
    return fetch_record(lang, "/welcome", read_welcome_message, timeout);
}

Result<nlohmann::ordered_json> fetch_important_notice(const std::optional<std::string>& lang,
                                                      std::chrono::milliseconds timeout) {
    return fetch_record(lang, "/important-notice", read_important_notice, timeout);
}

Result<nlohmann::ordered_json> fetch_notice_documents(const std::optional<std::string>& lang,
                                                      std::chrono::milliseconds timeout) {
    const auto code = query_lang(lang);
    // Loaded before the request because each fallback below answers with it and the revision check
    // needs it.
    auto cached = load_cached_notice_documents(code);
    const auto base = shared::remote_service_api_base();
    if (!base) return items_reply(cached);
    auto response = get(append_lang_query(*base + "/notice-document", code), timeout);
    // No connection and a failing status are treated alike: the caller gets the cached list, not
    // an error.
    if (!response || !response->success()) return items_reply(cached);
    // A reply that is not a well-formed list (a captive portal's page, say) must not wipe
    // the copy kept for offline use.
    auto body = read_body(*response);
    std::optional<std::vector<NoticeDocument>> fresh;
    if (body) fresh = read_notice_items(*body);
    // A valid empty list against two cached documents differs in size, 0 against 2, so it goes on
    // to replace them. Two empty lists are equal and nothing is written.
    if (!fresh || same_revisions(*fresh, cached)) return items_reply(cached);
    save_notice_documents_cache(code, *fresh);
    // The fresh list is the answer even if saving it failed.
    return items_reply(*fresh);
}

Result<nlohmann::ordered_json> fetch_remote_messages(const std::optional<std::string>& lang,
                                                     std::chrono::milliseconds timeout) {
    const auto base = shared::remote_service_api_base();
    if (!base) return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NOT_CONFIGURED, {});
    const auto code = query_lang(lang);
    const std::string announcements_url = append_lang_query(*base + "/announcements", code);
    const std::string latest_url = append_lang_query(*base + "/latest-version", code);

    // The requests run one after the other, each with the whole time-out, so at the default 5000
    // ms the call can take about 10 seconds.
    std::vector<RemoteMessage> announcements;
    // Each step is nested in the success of the one before, so a failure at any of them leaves the
    // list empty and the second request still runs.
    if (auto response = get(announcements_url, timeout); response && response->success())
        if (auto body = read_body(*response))
            if (auto items = read_message_items(*body)) announcements = std::move(*items);

    // Starts as null so that the reply has its latestVersion key even when no version could be
    // read.
    nlohmann::ordered_json latest = nullptr;
    if (auto response = get(latest_url, timeout); response && response->success())
        if (auto body = read_body(*response))
            if (auto record = read_remote_latest_version(*body)) latest = to_json(*record);

    nlohmann::ordered_json reply;
    reply["announcements"] = items_json(announcements);
    reply["latestVersion"] = std::move(latest);
    return reply;
}

void register_remote_message_commands(dispatch::Registry& r) {
    // Each waits on the network for up to its time-out.
    constexpr auto B = dispatch::RunOn::Blocking;
    // The lambdas take only the language, which leaves the time-out at its default; a pointer to
    // the function itself would lose that default argument.
    r.bind("fetch_welcome", [](std::optional<std::string> lang) { return fetch_welcome(lang); }, B);
    r.bind("fetch_notice_documents", [](std::optional<std::string> lang) { return fetch_notice_documents(lang); }, B);
    r.bind("fetch_remote_messages", [](std::optional<std::string> lang) { return fetch_remote_messages(lang); }, B);
    r.bind("fetch_important_notice", [](std::optional<std::string> lang) { return fetch_important_notice(lang); }, B);
}

}  // namespace ql::remote_messages
