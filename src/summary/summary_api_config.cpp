#include "summary/summary_api_config.h"

#include <mutex>

#include <nlohmann/json.hpp>

namespace ql::summary {
namespace {
std::mutex g_mutex;
std::optional<SummaryApiConfig> g_config;
}  // namespace

Result<SummaryApiConfig> parse_summary_api_config(std::string_view text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Error{ErrorKind::InvalidInput, "summary config is not a JSON object"};
    SummaryApiConfig c;
    for (auto [key, field] : {std::pair{"protocol", &c.protocol}, std::pair{"endpoint", &c.endpoint},
                              std::pair{"apiKey", &c.apiKey}, std::pair{"model", &c.model}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            return Error{ErrorKind::InvalidInput, std::string("summary config: missing or invalid `") + key + "`"};
        *field = it->get<std::string>();
    }
    return c;
}

std::optional<SummaryApiConfig> current_summary_api_config() {
    std::lock_guard lock(g_mutex);
    return g_config;
}

void set_current_summary_api_config(std::optional<SummaryApiConfig> config) {
    std::lock_guard lock(g_mutex);
    g_config = std::move(config);
}

}  // namespace ql::summary
