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
inline constexpr MessageKeySpec START_CANNOT{"natStartCannot", "Recording cannot start: {error}"};
inline constexpr MessageKeySpec START_MODEL_NOT_READY{
    "natStartModelNotReady",
    "Recording cannot start: Transcription model is still downloading. Please wait for the download to complete."};
inline constexpr MessageKeySpec START_EXITING{"natStartExiting", "Recording cannot start: the application is exiting"};
inline constexpr MessageKeySpec ALREADY_RECORDING{"natAlreadyRecording", "Recording already in progress"};
inline constexpr MessageKeySpec REMOTE_ASR_NO_ENDPOINT{
    "natRemoteAsrNoEndpoint", "Remote ASR endpoint not configured. Please set the remote ASR URL in Settings."};
inline constexpr MessageKeySpec REMOTE_ASR_UNREACHABLE{
    "natRemoteAsrUnreachable", "Cannot connect to remote ASR at {url}. Please check the server is running."};
inline constexpr MessageKeySpec LOCAL_MODEL_LOAD_FAILED{"natLocalModelLoadFailed", "Failed to load Sherpa-ONNX model '{model}': {error}"};
inline constexpr MessageKeySpec STREAMING_MODEL_LOAD_FAILED{"natStreamingModelLoadFailed", "R-ARO model loading failed: {error}"};
inline constexpr MessageKeySpec UPDATER_NOT_CONFIGURED{
    "natUpdaterNotConfigured", "the updater is not configured: this build names no update feed or key"};

}  // namespace ql::message_keys
