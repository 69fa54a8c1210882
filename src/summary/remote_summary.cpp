/*
 * Runs summaries against a chat service and queries that service's model list. summary_generate
 * registers a cancel flag and spawns a job; run_summary_task then streams the answer, turns its
 * pieces into events and drops the registration at the end. summary_cancel only sets the shared
 * flag, which the streaming call is handed, so a run ends through its own job. The model list and
 * the connection test share one blocking request, and both commands put the stored key in place of
 * a masked one first.
 */
#include "summary/remote_summary.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "shared/remote_switch.h"
#include "common/log.h"
#include "net/http_client.h"
#include "runtime/tasks.h"
#include "shared/text_utils.h"
#include "summary/chat_client.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::summary {
namespace {

constexpr const char* LOG_TARGET = "app_lib::summary::client";
constexpr std::chrono::seconds LIST_MODELS_TIMEOUT{15};

}  // namespace

Result<void> summary_generate(const std::string& request_id, SummaryApiConfig config, const std::string& prompt,
                              std::optional<std::uint32_t> max_tokens, std::optional<float> temperature,
                              dispatch::AppHandle& app) {
    // A reference into config, so it must not be used once config has been moved into the job
    // below.
    const auto& protocol = config.protocol;
    if (protocol == "gateway") {
        // The gateway needs both the remote switch on and an endpoint configured. This is checked
        // before anything is registered, so a refusal leaves no run behind and reaches the caller
        // as the return value, not as an event.
        if (!shared::remote_enabled_flag().load() || !shared::remote_endpoint_configured())
            return keyed_error(ErrorKind::Unsupported, message_keys::REMOTE_OFF_FOR_SUMMARY, {});
    } else if (protocol != "openai" && protocol != "anthropic") {
        return keyed_error(ErrorKind::InvalidInput, message_keys::UNKNOWN_SUMMARY_PROTOCOL, {{"name", protocol}});
    }
    log_info(LOG_TARGET, "📝 远程总结开始 request_id={} 协议={} 模型={} prompt {} 字", request_id, protocol, config.model,
             char_count(prompt));
    // Registered before the job is spawned, so a cancel that arrives while the job is still
    // waiting to start finds the id, and the run begins with its flag already set.
    auto flag = RUNNING_SUMMARIES.register_run(request_id);
    // The whole exchange waits on the network: a blocking job.
    runtime::spawn_blocking(runtime::owned_job(
        "remote summary", [flag] { flag->store(true); },
        [&app, request_id, config = with_stored_key(std::move(config)), prompt, max_tokens, temperature, flag] {
            // The key was filled in when the lambda was built, so a settings change made after
            // that does not affect this run. app is held by reference and has to outlive the job;
            // the other captures are copies.
            run_summary_task(app, request_id, config, prompt, max_tokens, temperature, flag);
        }));
    return {};
}

void run_summary_task(dispatch::AppHandle& app, const std::string& request_id, const SummaryApiConfig& config,
                      const std::string& prompt, std::optional<std::uint32_t> max_tokens,
                      std::optional<float> temperature, const CancelFlag& cancel_flag) {
    const auto start = std::chrono::steady_clock::now();
    bool first_token = true;
    // Both callbacks capture locals of this frame by reference, so they are valid only while this
    // function is running.
    const PieceFn on_token = [&](const std::string& piece) {
        // Logged once per run. Thinking pieces do not clear first_token, so the figure includes
        // the time the model spent thinking before its answer.
        if (first_token) {
            first_token = false;
            log_info(LOG_TARGET, "⏱️ 总结收到首个 token request_id={} 距开始 {:.1f}s", request_id, seconds_since(start));
        }
        emit_summary_stream(app, request_id, "token", piece, false);
    };
    const PieceFn on_thinking = [&](const std::string& piece) {
        emit_summary_stream(app, request_id, "thinking", piece, false);
    };
    auto answer = stream_chat_request(config, prompt, max_tokens, temperature, *cancel_flag, on_token, on_thinking);
    if (!answer) {
        log_warn(LOG_TARGET, "⚠️ 总结生成失败 request_id={} 耗时 {:.1f}s: {}", request_id, seconds_since(start),
                 answer.error().message);
        emit_summary_error(app, request_id, answer.error(), std::nullopt);
    } else {
        const auto chars = char_count(answer->text);
        // A set flag changes only the log line: the text that came back is still sent as "done",
        // so the page gets its closing event for a cancelled run too.
        if (cancel_flag->load()) {
            log_info(LOG_TARGET, "⏹️ 总结已取消 request_id={} 已生成正文 {} 字 耗时 {:.1f}s", request_id, chars,
                     seconds_since(start));
        } else {
            log_info(LOG_TARGET, "✅ 总结完成 request_id={} 正文 {} 字 耗时 {:.1f}s 空正文={}", request_id, chars,
                     seconds_since(start), shared::trim_unicode_whitespace(answer->text).empty());
        }
        if (answer->truncated)
            log_warn(LOG_TARGET,
                     "⚠️ 总结输出被 max_tokens 截断 request_id={} 已生成正文 {} 字（finish_reason=length / "
                     "stop_reason=max_tokens）",
                     request_id, chars);
        // Carries the whole answer, not a last piece, and the real truncation mark, which the
        // token and thinking events send as false.
        emit_summary_stream(app, request_id, "done", answer->text, answer->truncated);
    }
    // Comes after the closing event in both branches, so the id can still be cancelled up to that
    // point.
    RUNNING_SUMMARIES.unregister(request_id);
}

Result<void> summary_cancel(const std::string& request_id) {
    // An id that is unknown or already finished is no error: nothing is logged and the call
    // succeeds, since a cancel can cross with the end of its run.
    if (RUNNING_SUMMARIES.cancel(request_id)) log_info(LOG_TARGET, "⏹️ 收到总结取消请求 request_id={}", request_id);
    return {};
}

Result<std::vector<std::string>> list_provider_models(const SummaryApiConfig& config) {
    net::StreamRequest request;
    // For a base B this asks B/v1/models with "anthropic" and B/models with any other protocol, so
    // the base must already hold whatever version part the latter need.
    request.url = provider_api_base(config) + (config.protocol == "anthropic" ? "/v1/models" : "/models");
    apply_provider_auth(request, config);
    request.limits = build_provider_client(LIST_MODELS_TIMEOUT);
    std::string body;
    const auto out = net::stream_request(request, {.on_chunk = [&body](std::string_view bytes) {
                                                       body.append(bytes);
                                                       return true;
                                                   }});
    auto network_error = [](MessageArg cause) { return keyed_error(ErrorKind::Network, message_keys::CHAT_NETWORK_ERROR, {std::move(cause)}); };
    auto invalid = [](MessageArg cause) { return keyed_error(ErrorKind::InvalidInput, message_keys::CHAT_INVALID_RESPONSE, {std::move(cause)}); };
    const int status = out.head.status;
    // Without an HTTP status there are two cases: a request that was not sent passes on the
    // transport's own error, and any other ending is reported as a timeout with the limit of 15
    // seconds.
    if (status == 0) {
        if (out.end == net::StreamOutcome::End::NotSent) return network_error({"error", out.error});
        return network_error({"error", keyed_error(ErrorKind::Network, message_keys::CHAT_TIMED_OUT_AFTER,
                                                   {{"s", std::to_string(LIST_MODELS_TIMEOUT.count())}})});
    }
    if (status < 200 || status > 299) {
        // The message comes from error_body, not from the body gathered above, and is shortened
        // before it goes into the error.
        const std::string text = net::body_text({status, out.head.content_type, out.error_body});
        return keyed_error(ErrorKind::Network, message_keys::CHAT_HTTP,
                           {{"status", std::to_string(status)}, {"message", truncate_for_log(text)}});
    }
    // A 2xx status is not enough: a transfer that stopped early could leave half a document in
    // body, so it is refused before parsing.
    if (out.end != net::StreamOutcome::End::Finished) {
        if (out.error.empty()) return invalid({"error", keyed_error(ErrorKind::InvalidInput, message_keys::CHAT_BODY_NOT_READ, {})});
        return invalid({"error", out.error});
    }
    auto parsed = net::body_json({status, out.head.content_type, body});
    if (!parsed) return invalid({"error", parsed.error()});
    std::vector<std::string> ids;
    // Valid JSON of an unexpected shape is skipped, not refused. A body of [] gives an empty list,
    // and {"data":[{"id":"a"},{"id":7}]} gives only "a".
    if (parsed->is_object()) {
        auto data = parsed->find("data");
        if (data != parsed->end() && data->is_array())
            for (const auto& item : *data)
                if (item.is_object())
                    if (auto id = item.find("id"); id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

Result<std::vector<std::string>> summary_list_models(SummaryApiConfig config) {
    return list_provider_models(with_stored_key(std::move(config)));
}

Result<std::string> summary_test_connection(SummaryApiConfig config) {
    auto models = list_provider_models(with_stored_key(std::move(config)));
    // The test passes when the list request does. The configured model is not looked up in the
    // list, and an empty list still reports OK with 0 models.
    if (!models) return std::move(models).error();
    return fmt::format("Connection OK ({} models available)", models->size());
}

}  // namespace ql::summary
