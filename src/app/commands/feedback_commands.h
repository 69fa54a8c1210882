#pragma once
// The feedback form's commands: the diagnostic and manual log bundles, the log folder, and
// sending feedback to the remote service. Nothing is kept between calls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/registry.h"
#include "common/result.h"

namespace ql::app {

inline constexpr std::chrono::milliseconds FEEDBACK_TIMEOUT{10'000};

// POST {text, screenshot, contact, diag_log, api_key} as JSON to "<api base>/feedback"; the
// credential travels in the body only, and only over https or to a loopback host. The
// reply body is never read. Errors: "远程服务未配置", "提交失败: <client>", "网关返回 HTTP
// <code> <reason>". Blocks on the network.
Result<void> submit_feedback(const std::string& text, const std::optional<std::string>& screenshot,
                             const std::optional<std::string>& contact, const std::optional<std::string>& diag_log,
                             std::chrono::milliseconds timeout = FEEDBACK_TIMEOUT);

// The log folder as text (invalid UTF-8 as U+FFFD), or none.
Result<std::optional<std::string>> get_log_dir();

// Bodies of collect_diag_log and collect_manual_logs; they read files, so they run on the
// blocking pool.
Result<std::string> collect_diag_log(std::optional<std::uint64_t> max_files, std::optional<std::uint32_t> since_hours,
                                     std::optional<std::int64_t> since_ms, std::optional<std::int64_t> until_ms);
Result<std::string> collect_manual_logs(const std::vector<std::string>& paths);

void register_feedback_commands(dispatch::Registry& r);

}  // namespace ql::app
