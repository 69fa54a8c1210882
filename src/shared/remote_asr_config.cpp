/*
 * Converts the seven persisted choices to JSON text and back. Reading parses strictly, opens the
 * record by its member names, then copies the members by index; the first failure is returned in
 * place of a partly filled record.
 */
#include "shared/remote_asr_config.h"

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "shared/strict_json.h"

namespace ql::shared {

std::string write_remote_asr_config(const RemoteAsrPersistedConfig& c) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["endpoint"] = c.endpoint;
    j["model"] = c.model;
    j["asr_mode"] = c.asr_mode;
    j["asr_offline_model"] = c.asr_offline_model;
    j["translate_model"] = c.translate_model;
    j["summary_model"] = c.summary_model;
    j["tts_model"] = c.tts_model;
    return json::dump(j, 2);
}

Result<RemoteAsrPersistedConfig> read_remote_asr_config(std::string_view text) {
    auto value = parse_strict(text);
    if (!value) return std::move(value).error();
    auto f = RecordFields::open(*value, "RemoteAsrPersistedConfig",
                                {"endpoint", "model", "asr_mode", "asr_offline_model", "translate_model",
                                 "summary_model", "tts_model"},
                                2);
    if (!f) return std::move(f).error();
    RemoteAsrPersistedConfig c;
    // This order must match the name list given to RecordFields::open, since index i selects both
    // the field read and the member written. Index 4, for example, is translate_model in both.
    std::string* members[] = {&c.endpoint,        &c.model,         &c.asr_mode, &c.asr_offline_model,
                              &c.translate_model, &c.summary_model, &c.tts_model};
    for (std::size_t i = 0; i < 7; ++i) {
        // Indices 0 and 1, endpoint and model, are never skipped, so their absence reaches
        // string() and is reported there.
        if (i >= 2 && !f->get(i)) continue;  // optional members read as ""
        auto r = f->string(i);
        if (!r) return std::move(r).error();
        *members[i] = std::move(*r);
    }
    return c;
}

}  // namespace ql::shared
