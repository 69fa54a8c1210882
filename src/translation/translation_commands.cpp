#include "translation/translation_commands.h"

#include <fmt/format.h>

#include "shared/remote_switch.h"
#include "common/log.h"
#include "database/repositories/setting.h"
#include "shared/interface_language.h"
#include "shared/remote_service.h"
#include "translation/translation_engines.h"
#include "translation/translation_settings.h"

namespace ql::translation {
namespace {

constexpr const char* LOG_TARGET = "app_lib::translation";

Error invalid(std::string text) { return Error{ErrorKind::InvalidInput, std::move(text)}; }

Result<void> save(const database::ConnectionPool& pool, const char* key, const std::string& value,
                  const char* failure) {
    auto saved = database::SettingRepository::set(pool, key, value);
    if (!saved) return Error{ErrorKind::Database, fmt::format(fmt::runtime(failure), saved.error().message)};
    return {};
}

}  // namespace

Result<void> set_translation_engine(const std::string& engine, const database::ConnectionPool& pool) {
    if (engine == "remote") {
        if (!shared::remote_enabled_flag().load() || !shared::remote_endpoint_configured())
            return invalid("远程服务总开关未开启，请先在用户中心启用远程服务。");
    } else if (engine == "custom-api") {
        if (!custom_api_config()) return invalid("自定义 API 未配置，请先在会议总结的 API 设置中填写端点地址并保存。");
    } else if (engine != "opus" && engine != "hymt2") {
        return invalid(fmt::format("不支持的翻译引擎: {}", engine));
    }
    log_info(LOG_TARGET, "Translation engine: {}", engine);
    set_translation_engine_value(engine);
    if (auto saved = save(pool, "translation.engine", engine, "保存翻译引擎设置失败: {}"); !saved) return saved;
    if (engine == "hymt2") translation_engines()->unload_opus();
    return {};
}

Result<void> set_translation_home_lang(const std::string& lang, const database::ConnectionPool& pool) {
    // The pages send their interface language here on load and on every change: the one
    // moment the native side learns it, for the texts it writes on its own. Traditional
    // Chinese is an interface language, though no home language.
    shared::set_interface_language(lang);
    if (!is_home_lang(lang)) return invalid(fmt::format("不支持的 home 语言: {}", lang));
    log_info(LOG_TARGET, "Translation home language: {}", lang);
    set_home_lang_value(lang);
    return save(pool, "translation.home_lang", lang, "保存 home 语言设置失败: {}");
}

Result<void> set_translation_target_lang(const std::string& lang, const database::ConnectionPool& pool) {
    if (!is_target_lang(lang)) return invalid(fmt::format("不支持的目标语言: {}", lang));
    log_info(LOG_TARGET, "Translation target language: {}", lang);
    set_target_lang_value(lang);
    return save(pool, "translation.target_lang", lang, "保存目标语言设置失败: {}");
}

}  // namespace ql::translation
