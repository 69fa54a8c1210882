/*
 * Pairs each fixed key, which pages translate, with the text that keyed_message fills for logs and
 * native callers. An entry goes to keyed_message or keyed_error with arguments named like the
 * braces in its text. Those names are checked when the message is built, not by the compiler, so
 * renaming a field here means renaming it at the calls too. The views point at string literals,
 * which live as long as the process. Two constants cannot share a name, but the compiler does not
 * notice two entries with the same key string.
 */
#pragma once
// The messages the native side hands to pages as keys: each key with the text it writes, its
// parameters as {name}. Every key has a text in each interface language, and the front end's
// key check reads this file, so an entry goes here before a source uses it.

#include "common/message.h"

namespace ql::message_keys {

// The argument is found by name, so it must be called error. A cause with the text "disk full"
// gives "Failed to start recording: disk full". If that cause has a current key, it goes into the
// JSON as a nested message under params.error, otherwise as plain text.
inline constexpr MessageKeySpec START_FAILED{"natStartFailed", "Failed to start recording: {error}"};
// Text outside the braces is copied unchanged, punctuation included: a full-width colon stands
// before the cause here, an ASCII colon and a space in the next entry. Changing either alters what
// logs and readers of the text get.
inline constexpr MessageKeySpec STREAMING_UNAVAILABLE{"natStreamingUnavailable", "远程流式识别通道不可用：{error}"};
inline constexpr MessageKeySpec WS_CONNECT_FAILED{"natWsConnectFailed", "WebSocket 连接失败: {error}"};
// The field is called status here, while GATEWAY_HTTP puts the part after HTTP in error. An
// argument named error would pass the count check but fail the name lookup and abort. With status
// "401" the text ends in （HTTP 401）.
inline constexpr MessageKeySpec CREDENTIAL_REFUSED_HTTP{
    "natCredentialRefusedHttp", "鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP {status}）"};
inline constexpr MessageKeySpec HELPER_ERROR{"natHelperError", "本地推理引擎错误: {error}"};
inline constexpr MessageKeySpec START_CANNOT{"natStartCannot", "Recording cannot start: {error}"};
// Without braces in the text the argument list must be empty, and params in the JSON is an empty
// object. The sentence opens like START_CANNOT but has its own key, so a page can translate it
// whole instead of as an outer message with a cause.
inline constexpr MessageKeySpec START_MODEL_NOT_READY{
    "natStartModelNotReady",
    "Recording cannot start: Transcription model is still downloading. Please wait for the download to complete."};
inline constexpr MessageKeySpec START_EXITING{"natStartExiting", "Recording cannot start: the application is exiting"};
inline constexpr MessageKeySpec ALREADY_RECORDING{"natAlreadyRecording", "Recording already in progress"};
inline constexpr MessageKeySpec REMOTE_ASR_NO_ENDPOINT{
    "natRemoteAsrNoEndpoint", "Remote ASR endpoint not configured. Please set the remote ASR URL in Settings."};
// The full stop after {url} belongs to the text, so an address that ends in one would show two.
inline constexpr MessageKeySpec REMOTE_ASR_UNREACHABLE{
    "natRemoteAsrUnreachable", "Cannot connect to remote ASR at {url}. Please check the server is running."};
// Arguments are looked up by name, so their order in the call does not affect the text. It does
// set the order of params, since keyed_message appends them as they were given.
inline constexpr MessageKeySpec LOCAL_MODEL_LOAD_FAILED{
    "natLocalModelLoadFailed", "Failed to load Sherpa-ONNX model '{model}': {error}"};
inline constexpr MessageKeySpec STREAMING_MODEL_LOAD_FAILED{
    "natStreamingModelLoadFailed", "R-ARO model loading failed: {error}"};
inline constexpr MessageKeySpec UPDATER_NOT_CONFIGURED{
    "natUpdaterNotConfigured", "the updater is not configured: this build names no update feed or key"};

inline constexpr MessageKeySpec REMOTE_NOT_CONFIGURED{"natRemoteNotConfigured", "远程服务未配置"};
inline constexpr MessageKeySpec REMOTE_NO_ADDRESS{"natRemoteNoAddress", "远程服务未配置（缺少服务器地址）"};
// This text and the next two open with the same words and differ in what they say the user can do
// after switching on: nothing more, cloud speech synthesis, or cloud summaries. They are separate
// keys without fields, so a translation can word each one in full.
inline constexpr MessageKeySpec REMOTE_SWITCHED_OFF{"natRemoteSwitchedOff", "远程服务已关闭，请在用户中心 → 远程服务中开启。"};
inline constexpr MessageKeySpec REMOTE_OFF_FOR_TTS{"natRemoteOffForTts", "远程服务已关闭，请在用户中心 → 远程服务中开启后再使用云端语音合成。"};
inline constexpr MessageKeySpec REMOTE_OFF_FOR_SUMMARY{"natRemoteOffForSummary", "远程服务已关闭，请在用户中心 → 远程服务中开启后再使用云端总结。"};
inline constexpr MessageKeySpec REMOTE_MASTER_OFF{"natRemoteMasterOff", "远程服务总开关未开启，请先在用户中心启用远程服务。"};
inline constexpr MessageKeySpec REQUEST_FAILED{"natRequestFailed", "请求失败: {error}"};
// The text already contains HTTP, so error holds just what follows it: "502" gives 网关返回 HTTP 502,
// and "HTTP 502" would show the word twice. GATEWAY_HTTP_SAID adds the reply in message.
// GATEWAY_ANSWERED leaves the word out, so its argument must carry whatever should be shown.
inline constexpr MessageKeySpec GATEWAY_HTTP{"natGatewayHttp", "网关返回 HTTP {error}"};
inline constexpr MessageKeySpec GATEWAY_HTTP_SAID{"natGatewayHttpSaid", "网关返回 HTTP {error}：{message}"};
inline constexpr MessageKeySpec GATEWAY_ANSWERED{"natGatewayAnswered", "网关返回 {error}"};
inline constexpr MessageKeySpec PARSE_FAILED{"natParseFailed", "解析失败: {error}"};
inline constexpr MessageKeySpec COLLECT_LOGS_FAILED{"natCollectLogsFailed", "收集日志失败: {error}"};
inline constexpr MessageKeySpec SUBMIT_FAILED{"natSubmitFailed", "提交失败: {error}"};
inline constexpr MessageKeySpec OPEN_STORE_FAILED{"natOpenStoreFailed", "打开设置存储失败: {error}"};
inline constexpr MessageKeySpec SAVE_SETTINGS_FAILED{"natSaveSettingsFailed", "保存设置失败: {error}"};
// The same refusal exists in three forms: alone here, with a status in CREDENTIAL_REFUSED_HTTP,
// and with further words in CREDENTIAL_REFUSED_SAID. The shared wording is repeated in each, so a
// change to it has to be made in the three of them.
inline constexpr MessageKeySpec CREDENTIAL_REFUSED_TEXT{"natCredentialRefusedText", "鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）"};
// Says that the request was not sent, so it is true only of a failure that comes before sending.
inline constexpr MessageKeySpec CREDENTIAL_UNREADABLE{"natCredentialUnreadable", "无法读取服务凭据，请求未发送：{error}"};
inline constexpr MessageKeySpec CREDENTIAL_REFUSED_SAID{
    "natCredentialRefusedSaid", "鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）：{message}"};

inline constexpr MessageKeySpec SUMMARY_REQUEST_FAILED{"natSummaryRequestFailed", "远程总结请求失败: {error}"};
inline constexpr MessageKeySpec SUMMARY_STREAM_ERROR{"natSummaryStreamError", "远程总结流错误: {error}"};
// The unit follows the brace in the text, so s is a bare number: "60" gives 60s, while "60s" would
// give 60ss.
inline constexpr MessageKeySpec SUMMARY_IDLE_TIMEOUT{"natSummaryIdleTimeout", "远程总结超时（{s}s 无数据，疑似链路假死）"};
// Arguments are appended to the output and not searched again, so a reply in message may contain
// braces, such as {"code":1}, and still appears unchanged.
inline constexpr MessageKeySpec SUMMARY_HTTP{"natSummaryHttp", "远程总结错误 (HTTP {error}): {message}"};
inline constexpr MessageKeySpec LOCAL_SUMMARY_MODEL_MISSING{"natLocalSummaryModelMissing", "本地总结模型未下载，请先在设置页下载"};
inline constexpr MessageKeySpec UNKNOWN_SUMMARY_MODEL{"natUnknownSummaryModel", "未知的本地总结模型: {model}"};
inline constexpr MessageKeySpec SUMMARY_ENGINE_MISSING{"natSummaryEngineMissing", "本地总结引擎（llama-helper）未找到，请重新安装应用"};
inline constexpr MessageKeySpec LOCAL_SUMMARY_FAILED{"natLocalSummaryFailed", "本地总结任务失败: {error}"};
// Here min is a number of minutes, while in AUDIO_TOO_SHORT the same name is a minimum number of
// samples: a name has meaning only inside its own text. "30" gives 本地总结超时（超过 30 分钟）。
inline constexpr MessageKeySpec LOCAL_SUMMARY_TIMEOUT{
    "natLocalSummaryTimeout", "本地总结超时（超过 {min} 分钟）。长会议或低配 CPU 建议改用云端总结。"};
inline constexpr MessageKeySpec PRINT_WINDOW_FAILED{"natPrintWindowFailed", "无法打开打印预览窗口: {error}"};

inline constexpr MessageKeySpec REMOTE_TRANSLATE_HTTP{"natRemoteTranslateHttp", "远程翻译错误 (HTTP {error}): {message}"};
inline constexpr MessageKeySpec REMOTE_TRANSLATE_STREAM{"natRemoteTranslateStream", "远程翻译流错误: {error}"};
inline constexpr MessageKeySpec REMOTE_TRANSLATE_FAILED{"natRemoteTranslateFailed", "远程翻译请求失败: {error}"};
// Covers the wait for the response headers, while the next entry covers a stretch without data.
// The separate keys keep the two timeouts apart although both take s as a bare count of seconds.
inline constexpr MessageKeySpec REMOTE_TRANSLATE_HEADER_TIMEOUT{
    "natRemoteTranslateHeaderTimeout", "远程翻译请求超时（{s}s 未收到响应头，疑似链路假死）"};
inline constexpr MessageKeySpec REMOTE_TRANSLATE_IDLE_TIMEOUT{
    "natRemoteTranslateIdleTimeout", "远程翻译超时（{s}s 无数据，疑似链路假死）"};
inline constexpr MessageKeySpec UNSUPPORTED_DIRECTION{"natUnsupportedDirection", "不支持的翻译方向: {name}"};

// Three entries say that the custom API lacks its setup. This one also asks the user to save,
// CUSTOM_API_NOT_CONFIGURED asks only for the endpoint address, and CUSTOM_API_NO_ENDPOINT says
// that the endpoint is what is missing. The texts are close, but each key is translated
// separately.
inline constexpr MessageKeySpec CUSTOM_API_NOT_SAVED{"natCustomApiNotSaved", "自定义 API 未配置，请先在会议总结的 API 设置中填写端点地址并保存。"};
inline constexpr MessageKeySpec UNSUPPORTED_ENGINE{"natUnsupportedEngine", "不支持的翻译引擎: {name}"};
inline constexpr MessageKeySpec SAVE_ENGINE_FAILED{"natSaveEngineFailed", "保存翻译引擎设置失败: {error}"};
// The field is lang here and in UNSUPPORTED_TARGET, but name in UNSUPPORTED_DIRECTION and
// UNSUPPORTED_ENGINE. A call copied from one to the other needs its argument renamed, or the
// lookup aborts.
inline constexpr MessageKeySpec UNSUPPORTED_HOME_LANG{"natUnsupportedHomeLang", "不支持的 home 语言: {lang}"};
inline constexpr MessageKeySpec SAVE_HOME_LANG_FAILED{"natSaveHomeLangFailed", "保存 home 语言设置失败: {error}"};
inline constexpr MessageKeySpec SAVE_TARGET_LANG_FAILED{"natSaveTargetLangFailed", "保存目标语言设置失败: {error}"};
inline constexpr MessageKeySpec UNSUPPORTED_TARGET{"natUnsupportedTarget", "不支持的目标语言: {lang}"};
inline constexpr MessageKeySpec TRANSLATE_TASK_FAILED{"natTranslateTaskFailed", "翻译任务失败: {error}"};
inline constexpr MessageKeySpec CUSTOM_API_NOT_CONFIGURED{
    "natCustomApiNotConfigured", "自定义 API 未配置，请先在会议总结的 API 设置中填写端点地址。"};
// Like REASON_NOTHING, this ends without a full stop, so it can stand inside another sentence, for
// instance as the error of EMPTY_TRANSLATION, which adds its own bracket and full stop behind it.
inline constexpr MessageKeySpec REASON_FILTERED{"natReasonFiltered", "上游返回的不是译文（原文回声/非目标语言输出，已被过滤）"};
inline constexpr MessageKeySpec REASON_NOTHING{"natReasonNothing", "上游未产出内容（推理预算不足或上游异常）"};
// With model "m1", n "42" and a cause worded as REASON_NOTHING, the text begins 翻译模型 m1 返回了空结果（输入
// 42 字，上游未产出内容（推理预算不足或上游异常））。 If the cause has a current key, the JSON holds it as an object under
// params.error, while model and n given as plain strings stay strings.
inline constexpr MessageKeySpec EMPTY_TRANSLATION{
    "natEmptyTranslation", "翻译模型 {model} 返回了空结果（输入 {n} 字，{error}）。若反复出现，请换用其它翻译模型。"};
inline constexpr MessageKeySpec OPUS_MISSING{"natOpusMissing", "翻译模型未安装，请先到设置页下载 OPUS-MT 翻译模型。"};
inline constexpr MessageKeySpec HYMT2_MISSING{"natHymt2Missing", "Hy-MT2 翻译模型未安装，请先到设置页下载。"};
// Tells an answer that was filtered down to nothing from a service that returned no translation,
// which is the next entry. FREE_TEXT_MODEL_EMPTY covers both cases in one text, so it claims less
// about what happened.
inline constexpr MessageKeySpec FREE_TEXT_FILTERED{
    "natFreeTextFiltered", "译文被过滤为空：服务的回答中没有目标语言的译文（例如只重复了原文或只有说明），请重试或换用其他翻译引擎"};
inline constexpr MessageKeySpec FREE_TEXT_SERVICE_EMPTY{"natFreeTextServiceEmpty", "翻译服务没有返回译文，请重试或换用其他翻译引擎"};
inline constexpr MessageKeySpec FREE_TEXT_MODEL_EMPTY{
    "natFreeTextModelEmpty", "模型没有给出目标语言的译文（回答为空，或只重复了原文、只有说明而被过滤），请重试或换用其他翻译引擎"};
inline constexpr MessageKeySpec CUSTOM_API_NO_ENDPOINT{
    "natCustomApiNoEndpoint", "自定义 API 未配置端点，请先在会议总结的 API 设置中填写端点地址。"};
// The supported protocols are words of the text, not arguments, so a change in what is accepted
// needs this wording and its translations changed as well. The name field carries only the
// rejected protocol.
inline constexpr MessageKeySpec CUSTOM_API_PROTOCOL{
    "natCustomApiProtocol", "自定义 API 协议不支持（{name}），仅支持 OpenAI 兼容 / Anthropic。"};
inline constexpr MessageKeySpec SAME_LANGUAGE{"natSameLanguage", "源语言与目标语言相同，无需翻译"};
inline constexpr MessageKeySpec HELPER_NOT_FOUND{"natHelperNotFound", "本地推理引擎（llama-helper）未找到，请重新安装应用"};
inline constexpr MessageKeySpec TRANSLATION_FILES_MISSING{
    "natTranslationFilesMissing", "翻译模型文件缺失: {path}。请先在设置页下载翻译模型。"};

inline constexpr MessageKeySpec TTS_TEXT_EMPTY{"natTtsTextEmpty", "TTS 文本为空"};
inline constexpr MessageKeySpec TTS_REQUEST_FAILED{"natTtsRequestFailed", "TTS 请求失败: {error}"};
inline constexpr MessageKeySpec TTS_HTTP{"natTtsHttp", "TTS 失败 (HTTP {error}): {message}"};
inline constexpr MessageKeySpec TTS_READ_FAILED{"natTtsReadFailed", "TTS 响应读取失败: {error}"};
inline constexpr MessageKeySpec TTS_EMPTY_AUDIO{"natTtsEmptyAudio", "TTS 返回了空音频"};
inline constexpr MessageKeySpec AUDIO_DECODE_FAILED{"natAudioDecodeFailed", "音频解码失败: {error}"};
inline constexpr MessageKeySpec AUDIO_EMPTY{"natAudioEmpty", "音频数据为空"};
inline constexpr MessageKeySpec CREATE_DIR_FAILED{"natCreateDirFailed", "创建目录失败: {error}"};
inline constexpr MessageKeySpec WRITE_AUDIO_FAILED{"natWriteAudioFailed", "写入音频失败: {error}"};

inline constexpr MessageKeySpec ORT_INIT_FAILED{"natOrtInitFailed", "初始化 ONNX Runtime 失败: {error}"};
inline constexpr MessageKeySpec THREADS_FAILED{"natThreadsFailed", "配置线程失败: {error}"};
// The name sits between spaces in the text, so the argument needs none of its own. Several entries
// below take the same two fields for reading, parsing, rewriting and creating, which makes their
// calls differ only in the constant: the wrong constant would pass the checks and report the wrong
// step.
inline constexpr MessageKeySpec LOAD_TRANSLATION_PART_FAILED{"natLoadTranslationPartFailed", "加载翻译 {name} 失败: {error}"};
inline constexpr MessageKeySpec READ_PART_FAILED{"natReadPartFailed", "读取 {name} 失败: {error}"};
inline constexpr MessageKeySpec PARSE_PART_FAILED{"natParsePartFailed", "解析 {name} 失败: {error}"};
inline constexpr MessageKeySpec REWRITE_PART_FAILED{"natRewritePartFailed", "重写 {name} 失败: {error}"};
inline constexpr MessageKeySpec TOKENIZE_FAILED{"natTokenizeFailed", "分词失败: {error}"};
inline constexpr MessageKeySpec CREATE_TENSOR_FAILED{"natCreateTensorFailed", "创建 {name} 张量失败: {error}"};
inline constexpr MessageKeySpec CREATE_PART_FAILED{"natCreatePartFailed", "创建 {name} 失败: {error}"};
inline constexpr MessageKeySpec CREATE_EMPTY_PART_FAILED{"natCreateEmptyPartFailed", "创建空 {name} 失败: {error}"};
inline constexpr MessageKeySpec CREATE_DECODER_INPUT_FAILED{"natCreateDecoderInputFailed", "创建 decoder 输入失败: {error}"};
inline constexpr MessageKeySpec INFERENCE_FAILED{"natInferenceFailed", "{name} 推理失败: {error}"};
inline constexpr MessageKeySpec READ_OUTPUT_FAILED{"natReadOutputFailed", "读取 {name} 输出失败: {error}"};
// The square brackets are plain text; only curly braces mark a field. A list given as "1, 8, 512"
// shows as [1, 8, 512].
inline constexpr MessageKeySpec DECODER_SHAPE{"natDecoderShape", "decoder 输出形状异常: [{list}]"};
inline constexpr MessageKeySpec DECODE_FAILED{"natDecodeFailed", "解码失败: {error}"};

// This entry and the next three say that recognition has stopped while the recording, or the
// saving of its file, goes on. They are true only in that state, so a failure that also ends the
// recording needs another entry. They have no field, so the cause does not travel with them.
inline constexpr MessageKeySpec ASR_STOPPED_ABNORMALLY{
    "natAsrStoppedAbnormally", "语音识别已异常停止（录音仍在继续）。请停止录音后重新开始，或切换识别模型。"};
inline constexpr MessageKeySpec RECONNECT_FAILED{"natReconnectFailed", "远程识别连接中断且重连失败，转写已停止（录音仍在继续）。请检查网络或切换模型。"};
inline constexpr MessageKeySpec CAPTURE_STALLED{"natCaptureStalled", "音频采集异常：识别已停止（录音文件仍在保存）。请停止录音后重新开始。"};
inline constexpr MessageKeySpec ASR_CREDENTIAL_REFUSED{
    "natAsrCredentialRefused", "远程识别鉴权失败：服务拒绝了服务凭据，转写已停止（录音仍在继续）。请在「设置 → 远程服务」检查服务凭据。"};

inline constexpr MessageKeySpec CONNECT_TIMEOUT{"natConnectTimeout", "连接超时（{s}s 未建立）"};
inline constexpr MessageKeySpec NO_STREAMING_MODEL{"natNoStreamingModel", "未选择远程流式识别模型"};
inline constexpr MessageKeySpec STREAMING_CONNECT_TIMEOUT{"natStreamingConnectTimeout", "流式识别连接超时（{s}s）"};
inline constexpr MessageKeySpec REMOTE_ASR_FAILED{"natRemoteAsrFailed", "远程 ASR 请求失败: {error}"};
inline constexpr MessageKeySpec REMOTE_ASR_HTTP{"natRemoteAsrHttp", "远程 ASR 错误 (HTTP {error}): {message}"};
inline constexpr MessageKeySpec REMOTE_ASR_PARSE{"natRemoteAsrParse", "远程 ASR 响应解析失败: {error}"};
inline constexpr MessageKeySpec STREAMING_WRONG_PATH{"natStreamingWrongPath", "流式 ASR 应走 run_streaming，不走 transcribe"};
inline constexpr MessageKeySpec NO_REMOTE_ASR_MODEL{"natNoRemoteAsrModel", "未选择远程识别模型。请在录音弹窗或「设置 → 远程服务」里选择识别模型。"};
// The choices 5/10/20 are fixed words of the text and n is the refused value: "7" gives
// 不支持的停顿分段阈值: 7（可选 5/10/20 秒）. Other accepted thresholds would need this text and its translations
// changed.
inline constexpr MessageKeySpec FLOW_PAUSE_UNSUPPORTED{"natFlowPauseUnsupported", "不支持的停顿分段阈值: {n}（可选 5/10/20 秒）"};
inline constexpr MessageKeySpec FLOW_PAUSE_SAVE_FAILED{"natFlowPauseSaveFailed", "保存停顿分段设置失败: {error}"};

inline constexpr MessageKeySpec GGUF_TOO_SMALL{"natGgufTooSmall", "文件太小，不是有效的 GGUF 模型"};
inline constexpr MessageKeySpec GGUF_BAD_MAGIC{"natGgufBadMagic", "所选文件不是有效的 GGUF 模型（magic 校验失败）"};
// A full stop follows the cause in the text, so a cause that already ends in one shows two.
// ALL_SOURCES_FAILED ends with its cause and adds nothing behind it.
inline constexpr MessageKeySpec SOURCE_FAILED{"natSourceFailed", "所选下载源失败：{error}。可换其他源重试"};
inline constexpr MessageKeySpec ALL_SOURCES_FAILED{"natAllSourcesFailed", "所有下载源均失败：{error}"};
// Arguments are strings, so the caller converts the numbers and decides where n starts counting.
// With n "9" and total "3" the text is 无效的下载源序号 9（共 3 个源）.
inline constexpr MessageKeySpec BAD_SOURCE_INDEX{"natBadSourceIndex", "无效的下载源序号 {n}（共 {total} 个源）"};
inline constexpr MessageKeySpec ARCHIVE_MISSING_FILE{"natArchiveMissingFile", "压缩包中缺少必需文件：{name}"};
inline constexpr MessageKeySpec NO_FILE_NAME{"natNoFileName", "无法获取文件名"};
// The list is one argument that the caller has already joined into a single text. A field cannot
// expand into several values, because keyed_message wants one argument for each name.
inline constexpr MessageKeySpec IMPORT_NAME_MISMATCH{"natImportNameMismatch", "导入的文件名与模型要求不匹配，需要文件：{list}"};
inline constexpr MessageKeySpec FOLDER_MISSING_FILE{"natFolderMissingFile", "文件夹中缺少必需文件：{name}"};
inline constexpr MessageKeySpec IMPORTED_MISSING_FILE{"natImportedMissingFile", "导入后缺少必需文件：{name}"};
inline constexpr MessageKeySpec ARCHIVE_FORMAT{"natArchiveFormat", "不支持的压缩包格式（支持 .tar.bz2 / .tar.gz / .zip）"};
inline constexpr MessageKeySpec JOB_RUNNING{"natJobRunning", "该模型正在下载或导入中"};
inline constexpr MessageKeySpec MODEL_DIR_EMPTY{"natModelDirEmpty", "模型目录不能为空"};
inline constexpr MessageKeySpec NO_CONFIG_DIR{"natNoConfigDir", "无法确定配置目录"};
inline constexpr MessageKeySpec CREATE_CONFIG_DIR_FAILED{"natCreateConfigDirFailed", "创建配置目录失败: {error}"};
inline constexpr MessageKeySpec WRITE_FAILED{"natWriteFailed", "写入失败: {error}"};

inline constexpr MessageKeySpec READ_TEST_AUDIO_FAILED{"natReadTestAudioFailed", "读取测试音频失败: {error}"};
inline constexpr MessageKeySpec PARSE_WAV_FAILED{"natParseWavFailed", "解析 WAV 失败: {error}"};
inline constexpr MessageKeySpec RESAMPLE_FAILED{"natResampleFailed", "重采样任务失败: {error}"};
inline constexpr MessageKeySpec CAPTURE_START_FAILED{"natCaptureStartFailed", "启动音频采集失败: {error}"};
// The device field is mic here and sys in the next entry, so the two calls cannot swap constants
// without renaming the argument. The quotes show where the device name begins and ends, even when
// it is empty or contains spaces.
inline constexpr MessageKeySpec BAD_MIC_DEVICE{"natBadMicDevice", "无效的麦克风设备 '{mic}': {error}"};
inline constexpr MessageKeySpec BAD_SYSTEM_DEVICE{"natBadSystemDevice", "无效的系统音频设备 '{sys}': {error}"};
inline constexpr MessageKeySpec SAVE_ASR_FAILED{"natSaveAsrFailed", "保存 ASR 配置失败: {error}"};
inline constexpr MessageKeySpec ASR_LOAD_FAILED{"natAsrLoadFailed", "ASR 模型加载失败：{error}。请返回上一步更换模型后再试。"};
// The file example_audio.wav is a fixed part of the text; name is only the other file that was
// looked for.
inline constexpr MessageKeySpec TEST_AUDIO_MISSING{
    "natTestAudioMissing", "找不到测试音频文件（{name} 或 example_audio.wav）。请确认应用已正确打包。"};
inline constexpr MessageKeySpec NO_AUDIO_TEST{"natNoAudioTest", "没有正在进行的音频测试"};
inline constexpr MessageKeySpec RECORDING_BLOCKS_TEST{"natRecordingBlocksTest", "录音进行中，无法开始音频测试"};
inline constexpr MessageKeySpec WAV_BITS{"natWavBits", "不支持的采样位数: {n}"};
inline constexpr MessageKeySpec WAV_TOO_SHORT{"natWavTooShort", "WAV 数据太短"};
inline constexpr MessageKeySpec WAV_INVALID{"natWavInvalid", "无效的 WAV 文件"};
inline constexpr MessageKeySpec WAV_NO_DATA{"natWavNoData", "未找到 WAV data chunk"};

inline constexpr MessageKeySpec TEST_PLAYBACK_FAILED{
    "natTestPlaybackFailed", "Playback of the test audio failed: {error}"};

// This entry and the next three describe progress, not failure. For such texts keyed_message is
// enough, since it gives a Message without an ErrorKind; the argument list is empty.
inline constexpr MessageKeySpec IMPORT_CREATING_FOLDER{"natImportCreatingFolder", "创建会议文件夹..."};
inline constexpr MessageKeySpec IMPORT_COPYING{"natImportCopying", "复制音频文件..."};
inline constexpr MessageKeySpec IMPORT_SAVING_INFO{"natImportSavingInfo", "保存会议信息..."};
inline constexpr MessageKeySpec IMPORT_DONE{"natImportDone", "导入完成"};
// The corner brackets are copied around the name, so "A" gives 工程「A」. In UTF-8 the bytes of such
// characters are never equal to a curly brace, so the byte-wise search for fields works in Chinese
// text too.
inline constexpr MessageKeySpec MERGE_NO_FOLDER{"natMergeNoFolder", "工程「{name}」没有关联的会议文件夹，无法合并"};
inline constexpr MessageKeySpec MERGE_NO_AUDIO{"natMergeNoAudio", "工程「{name}」的文件夹中找不到音频文件，无法合并"};
inline constexpr MessageKeySpec MERGE_NO_DURATION{"natMergeNoDuration", "无法确定工程「{name}」的音频时长"};
inline constexpr MessageKeySpec MERGE_JOIN_FAILED{"natMergeJoinFailed", "音频拼接失败：{error}"};
inline constexpr MessageKeySpec RECORDINGS_DIR_EMPTY{"natRecordingsDirEmpty", "录音保存目录不能为空"};
inline constexpr MessageKeySpec RECORDINGS_DIR_NOT_WRITABLE{"natRecordingsDirNotWritable", "录音保存目录不可写 {path}: {error}"};

// Has no path to show, because no log directory was found at all; LOG_DIR_MISSING is for a known
// path that does not exist.
inline constexpr MessageKeySpec LOG_DIR_NOT_FOUND{"natLogDirNotFound", "未找到应用日志目录"};
inline constexpr MessageKeySpec LOG_DIR_MISSING{"natLogDirMissing", "日志目录不存在：{path}"};
inline constexpr MessageKeySpec OPEN_LOG_DIR_FAILED{"natOpenLogDirFailed", "打开日志目录失败：{error}"};
inline constexpr MessageKeySpec LINK_EMPTY{"natLinkEmpty", "链接为空"};
inline constexpr MessageKeySpec OPEN_LINK_FAILED{"natOpenLinkFailed", "系统无法打开链接（{error}）"};
inline constexpr MessageKeySpec READ_METADATA_FAILED{"natReadMetadataFailed", "读取元数据失败: {error}"};
inline constexpr MessageKeySpec READ_SPEAKERS_FAILED{"natReadSpeakersFailed", "读取说话人配置失败: {error}"};
inline constexpr MessageKeySpec WRITE_SPEAKERS_FAILED{"natWriteSpeakersFailed", "写入说话人配置失败: {error}"};
inline constexpr MessageKeySpec SAVE_SPEAKERS_FAILED{"natSaveSpeakersFailed", "保存说话人配置失败: {error}"};

// An argument for message is needed even when there is nothing to add: an empty string leaves the
// text ending at the full stop, whereas leaving the argument out fails the count check and aborts.
inline constexpr MessageKeySpec HELPER_EXITED{"natHelperExited", "本地推理引擎意外退出（{error}）。{message}"};
inline constexpr MessageKeySpec HELPER_WRITE_FAILED{"natHelperWriteFailed", "写入本地推理引擎失败: {error}"};
inline constexpr MessageKeySpec HELPER_READ_FAILED{"natHelperReadFailed", "读取本地推理引擎输出失败: {error}"};
inline constexpr MessageKeySpec HELPER_BAD_DATA{"natHelperBadData", "本地推理引擎返回了无效数据: {error}"};
inline constexpr MessageKeySpec HELPER_GENERATE_FAILED{"natHelperGenerateFailed", "本地推理生成失败: {error}"};
inline constexpr MessageKeySpec HELPER_UNKNOWN_MESSAGE{"natHelperUnknownMessage", "本地推理引擎返回了未知消息: {message}"};
inline constexpr MessageKeySpec HELPER_START_FAILED{"natHelperStartFailed", "启动本地推理引擎失败 ({path}): {error}"};

inline constexpr MessageKeySpec READ_ASR_CHOICE_FAILED{"natReadAsrChoiceFailed", "读取转写配置失败: {error}"};
inline constexpr MessageKeySpec NEW_MODEL_UNAVAILABLE{"natNewModelUnavailable", "新模型不可用: {error}"};
inline constexpr MessageKeySpec NEW_ENGINE_FAILED{"natNewEngineFailed", "新引擎初始化失败: {error}"};
inline constexpr MessageKeySpec ENGINE_NO_SWITCH{"natEngineNoSwitch", "引擎 {name} 不支持录音中切换"};
// Promises that the chosen model takes effect at the next recording, so it is true only where that
// choice is kept despite the refusal.
inline constexpr MessageKeySpec SWITCH_STREAMING_ONLY{
    "natSwitchStreamingOnly", "录音中仅支持切换流式模型（R-ARO / 远程流式）；该模型将在下次录音生效"};
inline constexpr MessageKeySpec NO_SWITCHABLE_CHANNEL{"natNoSwitchableChannel", "当前录音没有可切换的转写通道"};
inline constexpr MessageKeySpec NO_SOUND_SETTINGS{"natNoSoundSettings", "No sound settings program is installed"};

inline constexpr MessageKeySpec ENGINE_FAILED{"natEngineFailed", "Transcription engine failed: {error}"};
inline constexpr MessageKeySpec NO_MODEL_LOADED{"natNoModelLoaded", "No transcription model is loaded"};
// Both values are sample counts, not times: n "800" and min "1600" give "Audio too short: 800
// samples (minimum 1600)".
inline constexpr MessageKeySpec AUDIO_TOO_SHORT{"natAudioTooShort", "Audio too short: {n} samples (minimum {min})"};
inline constexpr MessageKeySpec LANGUAGE_UNSUPPORTED{
    "natLanguageUnsupported", "Language '{lang}' is not supported by this provider"};

// Takes four arguments: label "云端识别中", n "2", total "5" and s "12" give 云端识别中（第 2/5 段 · 已等待 12s）.
// A label given as a plain string goes into the JSON as bare text without a key; one that carries
// a nested message goes as an object, which a page can translate.
inline constexpr MessageKeySpec CHUNK_WAITING{"natChunkWaiting", "{label}（第 {n}/{total} 段 · 已等待 {s}s）"};
inline constexpr MessageKeySpec CLOUD_RECOGNIZING{"natCloudRecognizing", "云端识别中"};
inline constexpr MessageKeySpec LOCAL_RECOGNIZING{"natLocalRecognizing", "本地识别中"};
inline constexpr MessageKeySpec RARO_RECOGNIZING{"natRaroRecognizing", "R-ARO 识别中"};
// The label touches the next word, so any space wanted there must come with it. Label "云端", n "2",
// total "5" and s "30" give 云端转写中 2/5 (30s 音频)... Here s is the length of the audio, while in
// CHUNK_WAITING it is the time waited.
inline constexpr MessageKeySpec TRANSCRIBING_CHUNK{"natTranscribingChunk", "{label}转写中 {n}/{total} ({s}s 音频)..."};
// Here n is the position of a chunk: n "2", total "5" and error "timeout" give 第 2/5 段: timeout.
// In ALL_CHUNKS_FAILED and SOME_CHUNKS_FAILED n is the number of failed chunks instead. This
// message can be the error of either, and then nests inside it.
inline constexpr MessageKeySpec CHUNK_FAILED{"natChunkFailed", "第 {n}/{total} 段: {error}"};
inline constexpr MessageKeySpec DECODING{"natDecoding", "解码音频文件..."};
inline constexpr MessageKeySpec PREPROCESSED{"natPreprocessed", "预处理完成"};
inline constexpr MessageKeySpec VAD{"natVad", "VAD: 过滤静音, 检测语音段落..."};
inline constexpr MessageKeySpec RARO_SENDING{"natRaroSending", "R-ARO: {n} 个大段, 准备发送..."};
inline constexpr MessageKeySpec LOADING_ENGINE{"natLoadingEngine", "加载识别引擎... ({n} 个大段)"};
// No model was chosen, so there is none to name and no field. QUICK_STREAMING and
// RETRANSCRIBE_STREAMING are for a chosen model of the wrong type and take it as model.
inline constexpr MessageKeySpec QUICK_NO_REMOTE{"natQuickNoRemote", "离线转写未选择远程模型：请先选择非流式的远程语音识别模型（流式模型不能用于离线转写）"};
inline constexpr MessageKeySpec QUICK_STREAMING{"natQuickStreaming", "离线转写不能使用流式模型「{model}」：请选择非流式模型"};
inline constexpr MessageKeySpec RETRANSCRIBE_NO_REMOTE{
    "natRetranscribeNoRemote", "离线语音识别未选择远程模型：请先选择非流式的远程语音识别模型（流式模型不能用于离线重识别）"};
inline constexpr MessageKeySpec RETRANSCRIBE_STREAMING{"natRetranscribeStreaming", "离线语音识别不能使用流式模型「{model}」：请选择非流式模型"};
inline constexpr MessageKeySpec NO_CHUNK_RESULT{"natNoChunkResult", "所有分片均未返回识别结果"};
inline constexpr MessageKeySpec ALL_CHUNKS_FAILED{"natAllChunksFailed", "离线识别未取得任何结果（{n} 段音频全部失败）：{error}"};
inline constexpr MessageKeySpec SOME_CHUNKS_FAILED{"natSomeChunksFailed", "有 {n} 段音频识别失败，结果可能不完整：{error}"};
inline constexpr MessageKeySpec REMOTE_ASR_OFF{"natRemoteAsrOff", "远程识别服务已关闭（用户中心 → 远程服务），请改用本地模型后重试。"};

inline constexpr MessageKeySpec SAVING_TO_DATABASE{"natSavingToDatabase", "保存转录结果到数据库..."};
inline constexpr MessageKeySpec WRITING_TRANSCRIPT_FILES{"natWritingTranscriptFiles", "写入转录文件..."};
inline constexpr MessageKeySpec RECOGNITION_DONE{"natRecognitionDone", "识别完成，共耗时 {s}s"};
inline constexpr MessageKeySpec FAILED_WITH{"natFailedWith", "Failed: {error}"};
inline constexpr MessageKeySpec WS_INVALID_ADDRESS{"natWsInvalidAddress", "无效的 WS 地址: {url}"};
// The two literals form one text, and the space at the end of the first keeps "in" and "Settings"
// apart. Neither contains a brace, so the argument list is empty.
inline constexpr MessageKeySpec START_CREDENTIAL_REFUSED{
    "natStartCredentialRefused",
    "Recording cannot start: 鉴权失败 — the recognition service refused the service credential. Check it in "
    "Settings → Remote service."};

// The value n is the permitted maximum, not the length of the refused name.
inline constexpr MessageKeySpec SPEAKER_NAME_TOO_LONG{"natSpeakerNameTooLong", "说话人名称过长（最多 {n} 个字符）"};
inline constexpr MessageKeySpec TRANSCRIPTION_FAILED{"natTranscriptionFailed", "Transcription failed: {error}"};

inline constexpr MessageKeySpec CHAT_NETWORK_ERROR{"natChatNetworkError", "Network error: {error}"};
// A space stands before the unit here, so "30" gives "within 30 s", where SUMMARY_IDLE_TIMEOUT
// would write 30s. The opening words are those of CHAT_NETWORK_ERROR, but the timeout has its own
// key and therefore needs no nested cause.
inline constexpr MessageKeySpec CHAT_NO_RESPONSE{"natChatNoResponse", "Network error: no response within {s} s"};
inline constexpr MessageKeySpec CHAT_STREAM_INTERRUPTED{"natChatStreamInterrupted", "Stream interrupted: {error}"};
inline constexpr MessageKeySpec CHAT_NO_DATA{"natChatNoData", "Stream interrupted: no data for {s} s"};
inline constexpr MessageKeySpec CHAT_HTTP{"natChatHttp", "HTTP {status}: {message}"};
inline constexpr MessageKeySpec CHAT_PROVIDER_ERROR{"natChatProviderError", "Provider error: {message}"};
inline constexpr MessageKeySpec CHAT_UNKNOWN_PROVIDER_ERROR{"natChatUnknownProviderError", "unknown provider error"};
inline constexpr MessageKeySpec CHAT_INVALID_RESPONSE{"natChatInvalidResponse", "Invalid response: {error}"};
// A lower-case fragment that can follow a colon: as the error of CHAT_INVALID_RESPONSE it gives
// "Invalid response: the response body could not be read in time".
inline constexpr MessageKeySpec CHAT_BODY_NOT_READ{"natChatBodyNotRead", "the response body could not be read in time"};
inline constexpr MessageKeySpec CHAT_TIMED_OUT_AFTER{"natChatTimedOutAfter", "operation timed out after {s} s"};
// The size must bring its own unit, since none follows the brace. In the next entry 8 MiB is fixed
// text instead, so it takes no argument and is true only while the limit on a line has that value.
inline constexpr MessageKeySpec CHAT_ANSWER_TOO_LONG{"natChatAnswerTooLong", "the answer is longer than {size}"};
inline constexpr MessageKeySpec CHAT_LINE_TOO_LONG{"natChatLineTooLong", "a stream line is longer than 8 MiB"};
inline constexpr MessageKeySpec CHAT_REQUEST_TOO_LONG{"natChatRequestTooLong", "the request took longer than {s} s"};
inline constexpr MessageKeySpec UNKNOWN_SUMMARY_PROTOCOL{"natUnknownSummaryProtocol", "Unknown summary protocol: {name}"};

inline constexpr MessageKeySpec RARO_LOAD_FAILED{"natRaroLoadFailed", "Failed to load R-ARO model: {error}"};
inline constexpr MessageKeySpec RARO_NOT_READY{"natRaroNotReady", "R-ARO engine not ready: {error}"};
inline constexpr MessageKeySpec RARO_NOT_FOUND{"natRaroNotFound", "R-ARO model not found at {path}. Download the model first."};
inline constexpr MessageKeySpec SHERPA_LOAD_FAILED{"natSherpaLoadFailed", "Failed to load Sherpa-ONNX model: {error}"};
inline constexpr MessageKeySpec SHERPA_NOT_READY{"natSherpaNotReady", "Sherpa-ONNX engine not ready: {error}"};
inline constexpr MessageKeySpec IMPORT_IN_PROGRESS{"natImportInProgress", "Import already in progress"};
inline constexpr MessageKeySpec NO_SPEECH_IN_FILE{"natNoSpeechInFile", "No speech detected in audio file"};
inline constexpr MessageKeySpec NO_SPEECH_AFTER_VAD{"natNoSpeechAfterVad", "No speech detected after VAD"};
inline constexpr MessageKeySpec IMPORT_SOURCE_MISSING{"natImportSourceMissing", "Source file not found: {path}"};
inline constexpr MessageKeySpec IMPORT_FILE_MISSING{"natImportFileMissing", "File does not exist: {path}"};
// The dot before {ext} is in the text, so the extension comes without one: ext "xyz" and list
// "wav, mp3" give "Unsupported format: .xyz. Supported: wav, mp3".
inline constexpr MessageKeySpec IMPORT_FORMAT_UNSUPPORTED{"natImportFormatUnsupported", "Unsupported format: .{ext}. Supported: {list}"};
inline constexpr MessageKeySpec IMPORT_CANNOT_READ{"natImportCannotRead", "Cannot read file: {error}"};
inline constexpr MessageKeySpec IMPORT_FILE_EMPTY{"natImportFileEmpty", "File is empty"};
// GB follows each brace, so both numbers come without a unit. As an example, size "5.2" and n "4"
// give "File too large: 5.2GB. Maximum supported size is 4GB". Swapped values would pass the name
// and count checks and only read wrongly.
inline constexpr MessageKeySpec IMPORT_FILE_TOO_LARGE{"natImportFileTooLarge", "File too large: {size}GB. Maximum supported size is {n}GB"};
inline constexpr MessageKeySpec RETRANSCRIPTION_RUNNING{"natRetranscriptionRunning", "Retranscription already in progress"};
inline constexpr MessageKeySpec MERGE_RUNNING{"natMergeRunning", "A merge operation is in progress"};
inline constexpr MessageKeySpec NO_RETRANSCRIPTION{"natNoRetranscription", "No retranscription in progress"};
// The refused location has no field here, so it reaches neither the text nor params; a caller that
// wants it on record has to log it separately.
inline constexpr MessageKeySpec NOT_LOCAL_PATH{"natNotLocalPath", "the chosen location is not a local file path"};
}  // namespace ql::message_keys
