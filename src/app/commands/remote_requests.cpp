/*
 * Sends requests to the remote service and hands back its JSON. The account, model and speed-test
 * commands go through `remote_request`, which resolves the address, then the credential, sends
 * once and turns a failure into an error its caller can return as it is. The health command stands
 * apart: it tests the address it is given, asks up to three questions in turn (health, credential,
 * streaming) and reports a failed answer as a field of its reply instead of an error.
 */
#include "app/commands/remote_requests.h"

#include "shared/remote_switch.h"
#include "common/log.h"
#include "net/http_client.h"
#include "transcription/remote_asr_provider.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "transcription/streaming_connection.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

// `path` is joined to the base address as it stands, so it has to bring its own leading slash, as
// "/ledger" does.
Result<nlohmann::ordered_json> remote_request(std::string method, std::string_view path,
                                              std::optional<std::string> body, std::chrono::seconds timeout) {
    const auto base = shared::remote_service_api_base();
    // Tested before the credential is looked up, so a service without an address costs neither
    // that lookup nor a request.
    if (!base) return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NOT_CONFIGURED, {});
    auto credential = database::remote_service_credential();
    // The credential's own error is returned unwrapped, so it does not look like a failed request.
    if (!credential) return std::move(credential).error();
    net::HttpRequest request{
        .method = std::move(method),
        .url = *base + std::string(path),
        .bearer_credential = std::move(*credential),
        .body = std::move(body),
        .timeout = timeout,
    };
    // Only a request with a body gets the header; a GET from `remote_get` passes nullopt and goes
    // without it.
    if (request.body) request.headers.emplace_back("Content-Type", "application/json");
    auto response = net::send(request);
    // No answer came: the client's error kind is kept, and its error is nested under "error" for
    // the message to show.
    if (!response) return keyed_error(response.error().kind, message_keys::REQUEST_FAILED, {{"error", response.error()}});
    if (!response->success()) {
        const std::string status = net::status_with_reason(response->status);
        // A refused credential gets the status plus a second keyed message explaining it; other
        // statuses outside success carry the status alone.
        if (net::is_credential_refusal(response->status))
            return keyed_error(ErrorKind::Network, message_keys::GATEWAY_HTTP_SAID,
                               {{"error", status},
                                {"message", keyed_error(ErrorKind::Network, message_keys::CREDENTIAL_REFUSED_TEXT, {})}});
        return keyed_error(ErrorKind::Network, message_keys::GATEWAY_HTTP, {{"error", status}});
    }
    return net::body_json(*response);
}

Result<nlohmann::ordered_json> remote_get(std::string_view path, std::chrono::seconds timeout) {
    return remote_request("GET", path, std::nullopt, timeout);
}

// True only when the service at `endpoint` answers its model list, which needs the stored
// credential, with 401 or 403; any other outcome says nothing about the credential.
bool credential_refused_at(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    auto credential = database::remote_service_credential();
    if (!credential) return false;
    // With the trailing slashes stripped above, "host", "host/" and "host//" all ask for
    // "host/v1/models".
    auto response = net::send({.url = endpoint + "/v1/models",
                               .bearer_credential = std::move(*credential),
                               .timeout = transcription::REMOTE_ASR_HEALTH_TIMEOUT});
    // A request that got no answer makes `response` false and so counts as not refused.
    return response && net::is_credential_refusal(response->status);
}

}  // namespace

Result<nlohmann::ordered_json> get_remote_ledger() { return remote_get("/ledger", REMOTE_LEDGER_TIMEOUT); }
Result<nlohmann::ordered_json> get_remote_usage() { return remote_get("/usage", REMOTE_USAGE_TIMEOUT); }
Result<nlohmann::ordered_json> get_remote_usage_by_model() {
    return remote_get("/usage/by-model", REMOTE_LEDGER_TIMEOUT);
}
Result<nlohmann::ordered_json> get_remote_usage_tasks() { return remote_get("/usage/tasks", REMOTE_LEDGER_TIMEOUT); }

Result<nlohmann::ordered_json> list_remote_models() {
    if (!shared::remote_enabled_flag().load() || !shared::remote_endpoint_configured())
        return keyed_error(ErrorKind::Unsupported, message_keys::REMOTE_SWITCHED_OFF, {});
    return remote_get("/models", REMOTE_MODELS_TIMEOUT);
}

Result<nlohmann::ordered_json> get_remote_models() {
    // Unlike `list_remote_models`, this does not look at the master switch; a missing address is
    // still refused inside `remote_request`.
    auto list = remote_get("/models", REMOTE_MODELS_TIMEOUT);
    if (!list) return std::move(list).error();
    std::string asr, translate, tts;
    // An unexpected shape is not an error: if the reply is no object, or has no "data" array, the
    // three ids stay empty and are returned so.
    if (list->is_object()) {
        auto data = list->find("data");
        if (data != list->end() && data->is_array()) {
            for (const auto& entry : *data) {
                // Yields "" for an entry that is no object and for a key that is absent or not a
                // string, so odd entries match no kind below instead of making the JSON library
                // throw.
                auto text = [&](const char* key) {
                    if (!entry.is_object()) return std::string();
                    auto it = entry.find(key);
                    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
                };
                const auto kind = text("kind");
                // Later entries overwrite earlier ones: "asr" entries with ids "a" then "b" leave
                // "b", and a further "asr" entry without a string id would leave "".
                if (kind == "asr") asr = text("id");
                else if (kind == "translate") translate = text("id");
                else if (kind == "tts") tts = text("id");
            }
        }
    }
    nlohmann::ordered_json reply;
    reply["asr"] = asr;
    reply["translate"] = translate;
    reply["tts"] = tts;
    return reply;
}

Result<nlohmann::ordered_json> run_speed_test(const std::string& kind, const std::optional<std::string>& model) {
    nlohmann::ordered_json body;
    body["kind"] = kind;
    // The key is sent even without a model, as an explicit null, so the body has the same two keys
    // in both cases.
    body["model"] = model ? nlohmann::ordered_json(*model) : nlohmann::ordered_json(nullptr);
    return remote_request("POST", "/speedtest", body.dump(), REMOTE_SPEED_TEST_TIMEOUT);
}

Result<nlohmann::ordered_json> check_remote_asr_health_cmd(const std::string& endpoint) {
    log_info(LOG_TARGET, "Checking remote ASR health at: {}", endpoint);
    const bool ok = transcription::check_remote_asr_health(endpoint);
    log_info(LOG_TARGET, "Remote ASR health check result: {}", ok ? "✅ online" : "❌ offline");
    // The health route takes no credential; a bare "online" beside a credential the service
    // refuses would send the user looking in the wrong place, and "offline" for a service that
    // answers would too. `ok` stays the health route's answer; the refusal is said beside it.
    const bool refused = ok && credential_refused_at(endpoint);
    if (refused) log_warn(LOG_TARGET, "Remote ASR credential check: ❌ {}", net::CREDENTIAL_REFUSED_TEXT);
    nlohmann::ordered_json reply;
    reply["ok"] = ok;
    // Null means the channel was not probed, which a reader must tell apart from false, a probe
    // that failed. Both stay null when the service is offline or not in streaming mode.
    reply["streamingOk"] = nullptr;
    reply["streamingError"] = nullptr;
    reply["credentialRefused"] = refused;
    if (ok && shared::is_remote_streaming_asr()) {
        if (auto probe = transcription::warm_streaming_channel()) {
            log_info(LOG_TARGET, "Streaming channel probe: ✅ ok");
            reply["streamingOk"] = true;
        } else {
            log_warn(LOG_TARGET, "Streaming channel probe: ❌ {}", probe.error().message);
            reply["streamingOk"] = false;
            reply["streamingError"] = probe.error().message;
            // This key exists only when the probe's error carries a message key; otherwise readers
            // have just the plain text in "streamingError".
            if (const Message* key = current_key(probe.error())) reply["streamingErrorKey"] = message_json(*key);
        }
    }
    return reply;
}

}  // namespace ql::app
