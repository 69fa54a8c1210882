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

namespace ql::translation {
namespace {

template <class T>
Result<std::string> wait_job(std::future<T> job) {
    try {
        return job.get();
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, fmt::format("翻译任务失败: {}", e.what())};
    } catch (...) {
        return Error{ErrorKind::Internal, "翻译任务失败: unknown failure"};
    }
}

Result<std::string> translate_with_local_model(const TranslationEngines& engines, const std::string& text,
                                               const std::string& direction) {
    std::string model_direction;
    if (direction == "zh-en" || direction == "en-zh") model_direction = direction;
    else if (direction == "auto") model_direction = is_mostly_chinese(text) ? "zh-en" : "en-zh";
    else return Error{ErrorKind::InvalidInput, fmt::format("不支持的翻译方向: {}", direction)};
    if (!engines.opus_installed(model_direction))
        return Error{ErrorKind::NotFound, "翻译模型未安装，请先到设置页下载 OPUS-MT 翻译模型。"};
    return wait_job(runtime::spawn_blocking_with_result(
        [&engines, &text, model_direction] { return engines.opus_with_fallback(model_direction, text); }));
}

// A translation that ends empty is said as such, with the reason when it is known: the page
// would otherwise show the streamed text vanish without a word.
constexpr const char* FREE_TEXT_FILTERED_TO_NOTHING =
    "译文被过滤为空：服务的回答中没有目标语言的译文（例如只重复了原文或只有说明），请重试或换用其他翻译引擎";
constexpr const char* FREE_TEXT_SERVICE_SENT_NOTHING = "翻译服务没有返回译文，请重试或换用其他翻译引擎";
constexpr const char* FREE_TEXT_MODEL_SENT_NOTHING =
    "模型没有给出目标语言的译文（回答为空，或只重复了原文、只有说明而被过滤），请重试或换用其他翻译引擎";

Result<std::string> said_when_empty(Result<std::string> r, const char* why) {
    if (r && trim(*r).empty()) return Error{ErrorKind::Internal, why};
    return r;
}

}  // namespace

Result<std::string> translate_text(const std::string& text, const std::string& direction,
                                   const std::optional<std::string>& target,
                                   const std::optional<std::string>& request_id, runtime::EventBus& bus) {
    if (trim(text).empty()) return std::string();
    FreeTextCancelFlag cancel;
    if (request_id) cancel = begin_free_text_request(*request_id);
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
    if (target && *target != "auto" && !trim(*target).empty()) {
        resolved = *target;
    } else if (parsed) {
        resolved = parsed->second;
    } else {
        resolved = current_target_lang();
        if (resolved == "auto") resolved = auto_target_lang(current_home_lang());
    }
    if (!is_target_lang(resolved)) return Error{ErrorKind::InvalidInput, fmt::format("不支持的目标语言: {}", resolved)};
    if (source == resolved) return text;
    const std::string engine_direction = fmt::format("{}-{}", source, resolved);

    std::optional<TokenSink> sink;
    if (request_id) {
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
    const TokenSink* sink_ptr = sink ? &*sink : nullptr;

    if (engine == "custom-api") {
        auto config = custom_api_config();
        if (!config) return Error{ErrorKind::InvalidInput, "自定义 API 未配置，请先在会议总结的 API 设置中填写端点地址。"};
        return said_when_empty(engines->custom_api(*config, text, engine_direction, false, sink_ptr, cancel.get()),
                               FREE_TEXT_MODEL_SENT_NOTHING);
    }
    if (engine == "remote") {
        auto r = engines->remote(text, engine_direction, false, 0, sink_ptr);
        if (!r) return std::move(r).error();
        return said_when_empty(std::move(r->text),
                               r->output_filtered ? FREE_TEXT_FILTERED_TO_NOTHING : FREE_TEXT_SERVICE_SENT_NOTHING);
    }
    if (!engines->hymt2_present()) return Error{ErrorKind::NotFound, "Hy-MT2 翻译模型未安装，请先到设置页下载。"};
    // The shared job's target argument carries the whole direction.
    shared::LocalTranslator translator = [engines](const std::string& t, const std::string& dir,
                                                   const std::function<void(const std::string&)>* s) {
        return engines->hymt2(t, dir, false, s);
    };
    return said_when_empty(wait_job(shared::spawn_free_text_translation(text, engine_direction, request_id, translator, bus)),
                           FREE_TEXT_MODEL_SENT_NOTHING);
}

Result<void> cancel_translate_text(const std::string& request_id) {
    cancel_free_text_request(request_id);
    return {};
}

}  // namespace ql::translation
