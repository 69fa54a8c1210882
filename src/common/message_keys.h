#pragma once
// The messages the native side hands to pages as keys: each key with the text it writes, its
// parameters as {name}. Every key has a text in each interface language, and the front end's
// key check reads this file, so an entry goes here before a source uses it.

#include "common/message.h"

namespace ql::message_keys {

inline constexpr MessageKeySpec START_FAILED{"natStartFailed", "Failed to start recording: {error}"};
inline constexpr MessageKeySpec STREAMING_UNAVAILABLE{"natStreamingUnavailable", "远程流式识别通道不可用：{error}"};
inline constexpr MessageKeySpec WS_CONNECT_FAILED{"natWsConnectFailed", "WebSocket 连接失败: {error}"};
inline constexpr MessageKeySpec CREDENTIAL_REFUSED_HTTP{
    "natCredentialRefusedHttp", "鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP {status}）"};
inline constexpr MessageKeySpec HELPER_ERROR{"natHelperError", "本地推理引擎错误: {error}"};
inline constexpr MessageKeySpec UPDATER_NOT_CONFIGURED{
    "natUpdaterNotConfigured", "the updater is not configured: this build names no update feed or key"};

}  // namespace ql::message_keys
