#pragma once
// The notices the remote service publishes for the pages: welcome text, notice documents,
// announcements with the latest version, and the important notice. Plain GETs to the API
// base without credential or custom headers, one client per call, whatever the master
// switch says. Blocking: run on the blocking pool. Nothing is logged.
//
// Errors of fetch_welcome and fetch_important_notice: "远程服务未配置", "请求失败: <client>",
// "网关返回 <code> <reason>", "解析失败: <reader>". fetch_remote_messages fails only with
// "远程服务未配置"; fetch_notice_documents never fails.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/registry.h"
#include "common/result.h"

namespace ql::remote_messages {

inline constexpr std::chrono::milliseconds NOTICE_REQUEST_TIMEOUT{5000};
// A reply body larger than this counts as unreadable.
inline constexpr std::size_t MAX_NOTICE_BODY_BYTES = 1024 * 1024;

Result<nlohmann::ordered_json> fetch_welcome(const std::optional<std::string>& lang,
                                             std::chrono::milliseconds timeout = NOTICE_REQUEST_TIMEOUT);
Result<nlohmann::ordered_json> fetch_important_notice(const std::optional<std::string>& lang,
                                                      std::chrono::milliseconds timeout = NOTICE_REQUEST_TIMEOUT);
// {items}: a well-formed reply (an empty list included) replaces the cache unless it holds
// the same revisions; anything else answers the cache and leaves it as it is.
Result<nlohmann::ordered_json> fetch_notice_documents(const std::optional<std::string>& lang,
                                                      std::chrono::milliseconds timeout = NOTICE_REQUEST_TIMEOUT);
// {announcements, latestVersion}: each request fails alone into [] or null.
Result<nlohmann::ordered_json> fetch_remote_messages(const std::optional<std::string>& lang,
                                                     std::chrono::milliseconds timeout = NOTICE_REQUEST_TIMEOUT);

void register_remote_message_commands(dispatch::Registry& r);

}  // namespace ql::remote_messages
