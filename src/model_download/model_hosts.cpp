/*
 * Fills one table of base addresses on first use and hands out a constant reference to it. The
 * built-in defaults stand unless the build defines QL_TEST_HOOKS and the environment names a JSON
 * file, whose keys then replace single fields.
 */
#include "model_download/model_hosts.h"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/log.h"

namespace ql::model_download {
namespace {

constexpr const char* LOG_TARGET = "app_lib::model_download";

ModelHosts load_hosts() {
    ModelHosts hosts;
#ifdef QL_TEST_HOOKS
    const char* path = std::getenv("QL_TEST_MODEL_HOSTS");
    if (!path || !*path) return hosts;
    try {
        std::ifstream in(path);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (ql::json::nests_deeper_than(text)) throw std::runtime_error(ql::json::too_deep_reason());
        const auto j = nlohmann::json::parse(text);
        // An absent key leaves the default. A value that is not a string throws, and the fields
        // taken before it keep their new values, because hosts is filled in place.
        auto take = [&](const char* key, std::string& field) {
            if (j.contains(key)) field = j.at(key).get<std::string>();
        };
        take("code_host", hosts.code_host);
        take("code_proxy", hosts.code_proxy);
        take("hub", hosts.hub);
        take("hub_mirror", hosts.hub_mirror);
        take("second_hub", hosts.second_hub);
        take("ca_file", hosts.ca_file);
        log_info(LOG_TARGET, "model hosts read from {}", path);
    } catch (const std::exception& e) {
        log_warn(LOG_TARGET, "cannot read model hosts from {}: {}", path, e.what());
    }
#else
    (void)LOG_TARGET;
#endif
    return hosts;
}

}  // namespace

const ModelHosts& model_hosts() {
    // Initialised once, even when several threads arrive together.
    static const ModelHosts hosts = load_hosts();
    return hosts;
}

}  // namespace ql::model_download
