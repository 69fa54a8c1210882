/*
 * Translates one free text with the engine named in the settings and blocks until the answer is
 * there. The local pair model takes a short path of its own, while the language-model engines
 * share the steps that settle source and target, prepare streaming and turn an empty answer into
 * an error. A request id ties the call to its cancel flag and its stream events. Failures come
 * back as keyed errors in the result.
 */
#include "translation/free_text_translation.h"

#include <exception>

#include <fmt/format.h>

#include "runtime/tasks.h"
#include "shared/blocking_jobs.h"
#include "translation/free_text_cancels.h"
#include "translation/translation_engines.h"
#include "translation/translation_plan.h"
#include "translation/translation_settings.h"
#include "translation/unicode_scan.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

// get() rethrows what the task threw, and both handlers turn that into an Internal error. An error
// the job returned normally passes through unchanged.
template <class T>
Result<std::string> wait_job(std::future<T> job) {
    try {
        return job.get();
    } catch (const std::exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::TRANSLATE_TASK_FAILED, {{"error", e.what()}});
    } catch (...) {
        return keyed_error(ErrorKind::Internal, message_keys::TRANSLATE_TASK_FAILED, {{"error", "unknown failure"}});
    }
}

// Two directions exist here, and "auto" picks by script: mostly Chinese text goes zh-en,
// everything else en-zh.
Result<std::string> translate_with_local_model(const TranslationEngines& engines, const std::string& text,
                                               const std::string& direction) {
    std::string model_direction;
    if (direction == "zh-en" || direction == "en-zh") model_direction = direction;
    else if (direction == "auto") model_direction = is_mostly_chinese(text) ? "zh-en" : "en-zh";
    else return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_DIRECTION, {{"name", direction}});
    if (!engines.opus_installed(model_direction)) return keyed_error(ErrorKind::NotFound, message_keys::OPUS_MISSING, {});
    // The lambda refers to the caller's text and engines, which holds because this frame waits for
    // the job before it returns.
    return wait_job(runtime::spawn_blocking_with_result(
        [&engines, &text, model_direction] { return engines.opus_with_fallback(model_direction, text); }));
}

// A translation that ends empty is said as such, with the reason when it is known: the page
// would otherwise show the streamed text vanish without a word.
Result<std::string> said_when_empty(Result<std::string> r, const MessageKeySpec& why) {
    // An error keeps its own reason; a successful but blank answer is replaced.
    if (r && trim(*r).empty()) return keyed_error(ErrorKind::Internal, why, {});
    return r;
}

}  // namespace

Result<std::string> translate_text(const std::string& text, const std::string& direction,
                                   const std::optional<std::string>& target,
                                   const std::optional<std::string>& request_id, runtime::EventBus& bus) {
    // Blank input is a success with an empty result, returned before a cancel flag is registered.
    if (trim(text).empty()) return std::string();
    FreeTextCancelFlag cancel;
    if (request_id) cancel = begin_free_text_request(*request_id);
    // Removes the flag on every way out, exceptions included. It is declared after the flag it
    // refers to, so it is destroyed first.
    struct EndFreeTextRequest {
        const std::optional<std::string>& id;
        const FreeTextCancelFlag& flag;
        ~EndFreeTextRequest() {
            if (id) end_free_text_request(*id, flag);
        }
    } end_request{request_id, cancel};
    const std::string engine = effective_translation_engine();
    const auto engines = translation_engines();
    if (engine != "hymt2" && engine != "remote" && engine != "custom-api")
        return translate_with_local_model(*engines, text, direction);

    const auto parsed = parse_translation_direction(direction);
    const std::string source = parsed ? parsed->first : detect_source_lang(text);
    std::string resolved;
    // A named target wins over the direction: "zh-en" with target "ja" becomes "zh-ja". Next comes
    // the direction's own second half, then the setting.
    if (target && *target != "auto" && !trim(*target).empty()) {
        resolved = *target;
    } else if (parsed) {
        resolved = parsed->second;
    } else {
        resolved = current_target_lang();
        if (resolved == "auto") resolved = auto_target_lang(current_home_lang());
    }
    if (!is_target_lang(resolved)) return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_TARGET, {{"lang", resolved}});
    // Nothing to translate, so the text goes back as given and no engine is needed.
    if (source == resolved) return text;
    const std::string engine_direction = fmt::format("{}-{}", source, resolved);

    std::optional<TokenSink> sink;
    if (request_id) {
        // The id is copied into the sink, the bus is only referred to.
        sink = [&bus, id = *request_id](const std::string& piece) {
            nlohmann::ordered_json payload = nlohmann::ordered_json::object();
            payload["delta"] = piece;
            payload["request_id"] = id;
            try {
                bus.emit("translate-text-stream", payload);
            } catch (...) {
                // a piece that cannot be emitted is dropped
            }
        };
    }
    // Points into the local optional, so it is valid until this function returns; null means no
    // streaming.
    const TokenSink* sink_ptr = sink ? &*sink : nullptr;

    if (engine == "custom-api") {
        auto config = custom_api_config();
        if (!config) return keyed_error(ErrorKind::InvalidInput, message_keys::CUSTOM_API_NOT_CONFIGURED, {});
        // The flag pointer is null when the call has no request id.
        return said_when_empty(engines->custom_api(*config, text, engine_direction, false, sink_ptr, cancel.get()),
                               message_keys::FREE_TEXT_MODEL_EMPTY);
    }
    if (engine == "remote") {
        auto r = engines->remote(text, engine_direction, false, 0, sink_ptr);
        if (!r) return std::move(r).error();
        // Moving the text out leaves output_filtered readable, and it chooses the reason given for
        // an empty answer.
        return said_when_empty(std::move(r->text),
                               r->output_filtered ? message_keys::FREE_TEXT_FILTERED : message_keys::FREE_TEXT_SERVICE_EMPTY);
    }
    if (!engines->hymt2_present()) return keyed_error(ErrorKind::NotFound, message_keys::HYMT2_MISSING, {});
    // The shared job's target argument carries the whole direction.
    shared::LocalTranslator translator = [engines](const std::string& t, const std::string& dir,
                                                   const std::function<void(const std::string&)>* s) {
        return engines->hymt2(t, dir, false, s);
    };
    // This path hands on the request id and the bus instead of sink_ptr.
    return said_when_empty(wait_job(shared::spawn_free_text_translation(text, engine_direction, request_id, translator, bus)),
                           message_keys::FREE_TEXT_MODEL_EMPTY);
}

// Succeeds for an unknown id too, since the table then remembers it.
Result<void> cancel_translate_text(const std::string& request_id) {
    cancel_free_text_request(request_id);
    return {};
}

}  // namespace ql::translation
