#pragma once
// The application core's own requests to the remote service: account and model queries,
// the speed test and the health check. Each call is one request on its own client, with
// the service credential read afresh; nothing is kept, retried or logged.
//
// Errors: "远程服务未配置" without an address (no traffic), "请求失败: <client error>" when
// no answer arrives, "网关返回 HTTP <code> <reason>" for a status outside 2xx (body unread),
// and the client's JSON decoding error alone for a body that is not JSON.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::app {

inline constexpr std::chrono::seconds REMOTE_LEDGER_TIMEOUT{10};
inline constexpr std::chrono::seconds REMOTE_USAGE_TIMEOUT{5};
inline constexpr std::chrono::seconds REMOTE_MODELS_TIMEOUT{5};
inline constexpr std::chrono::seconds REMOTE_SPEED_TEST_TIMEOUT{60};


Result<nlohmann::ordered_json> get_remote_ledger();
Result<nlohmann::ordered_json> get_remote_usage();
Result<nlohmann::ordered_json> get_remote_usage_by_model();
Result<nlohmann::ordered_json> get_remote_usage_tasks();
// Refused without traffic while the master switch is off or no address is configured.
Result<nlohmann::ordered_json> list_remote_models();
// The last id of each kind "asr", "translate", "tts" in the list's `data`; "" for none.
Result<nlohmann::ordered_json> get_remote_models();
// POST {"kind", "model" (null when absent)} to "/speedtest".
Result<nlohmann::ordered_json> run_speed_test(const std::string& kind, const std::optional<std::string>& model);

// {ok, streamingOk, streamingError, credentialRefused}: the health of the given address, whether
// the service refuses the stored credential (then ok is false), and in streaming mode a probe of
// the stored streaming channel. Never an error.
Result<nlohmann::ordered_json> check_remote_asr_health_cmd(const std::string& endpoint);

}  // namespace ql::app
