// The texts the native side writes (errors, progress lines, warnings), shown in the interface
// language. The native text itself stays as it is, since logs, files and peers rely on it. A text
// that came with its key is translated by the key, causes included; any other is looked up here
// by its fixed text, its parameters taken out and put into the key's text.
import { messageKeyOf, type NativeMessageKey } from "@/lib/bridge";
import type { Texts, TextKey } from "./texts/en";

/** Each native text as the native side writes it, with its parameters as placeholders, and its key. */
export const NATIVE_MESSAGES: readonly (readonly [string, TextKey])[] = [
  ["远程服务未配置", "natRemoteNotConfigured"],
  ["远程服务未配置（缺少服务器地址）", "natRemoteNoAddress"],
  ["远程服务已关闭，请在用户中心 → 远程服务中开启。", "natRemoteSwitchedOff"],
  ["远程服务已关闭，请在用户中心 → 远程服务中开启后再使用云端语音合成。", "natRemoteOffForTts"],
  ["远程服务已关闭，请在用户中心 → 远程服务中开启后再使用云端总结。", "natRemoteOffForSummary"],
  ["远程服务总开关未开启，请先在用户中心启用远程服务。", "natRemoteMasterOff"],
  ["请求失败: {error}", "natRequestFailed"],
  ["Playback of the test audio failed: {error}", "natTestPlaybackFailed"],
  ["Failed: {error}", "natFailedWith"],
  ["No sound settings program is installed", "natNoSoundSettings"],
  ["网关返回 HTTP {error}", "natGatewayHttp"],
  ["网关返回 HTTP {error}：{message}", "natGatewayHttpSaid"],
  ["网关返回 {error}", "natGatewayAnswered"],
  ["解析失败: {error}", "natParseFailed"],
  ["收集日志失败: {error}", "natCollectLogsFailed"],
  ["提交失败: {error}", "natSubmitFailed"],
  ["打开设置存储失败: {error}", "natOpenStoreFailed"],
  ["保存设置失败: {error}", "natSaveSettingsFailed"],
  ["鉴权失败", "natCredentialRefused"],
  ["鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）", "natCredentialRefusedText"],
  ["the updater is not configured: this build names no update feed or key", "natUpdaterNotConfigured"],
  ["无法读取服务凭据，请求未发送：{error}", "natCredentialUnreadable"],
  ["译文被过滤为空：服务的回答中没有目标语言的译文（例如只重复了原文或只有说明），请重试或换用其他翻译引擎", "natFreeTextFiltered"],
  ["翻译服务没有返回译文，请重试或换用其他翻译引擎", "natFreeTextServiceEmpty"],
  ["模型没有给出目标语言的译文（回答为空，或只重复了原文、只有说明而被过滤），请重试或换用其他翻译引擎", "natFreeTextModelEmpty"],
  ["鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）：{message}", "natCredentialRefusedSaid"],
  ["无效的 WS 地址: {url}", "natWsInvalidAddress"],
  ["WebSocket 连接失败: {error}", "natWsConnectFailed"],
  ["读取转写配置失败: {error}", "natReadAsrChoiceFailed"],
  ["新模型不可用: {error}", "natNewModelUnavailable"],
  ["新引擎初始化失败: {error}", "natNewEngineFailed"],
  ["引擎 {name} 不支持录音中切换", "natEngineNoSwitch"],
  ["录音中仅支持切换流式模型（R-ARO / 远程流式）；该模型将在下次录音生效", "natSwitchStreamingOnly"],
  ["当前录音没有可切换的转写通道", "natNoSwitchableChannel"],
  ["创建会议文件夹...", "natImportCreatingFolder"],
  ["复制音频文件...", "natImportCopying"],
  ["保存会议信息...", "natImportSavingInfo"],
  ["导入完成", "natImportDone"],
  ["工程「{name}」没有关联的会议文件夹，无法合并", "natMergeNoFolder"],
  ["工程「{name}」的文件夹中找不到音频文件，无法合并", "natMergeNoAudio"],
  ["无法确定工程「{name}」的音频时长", "natMergeNoDuration"],
  ["音频拼接失败：{error}", "natMergeJoinFailed"],
  ["未找到应用日志目录", "natLogDirNotFound"],
  ["日志目录不存在：{path}", "natLogDirMissing"],
  ["打开日志目录失败：{error}", "natOpenLogDirFailed"],
  ["链接为空", "natLinkEmpty"],
  ["系统无法打开链接（{error}）", "natOpenLinkFailed"],
  ["读取元数据失败: {error}", "natReadMetadataFailed"],
  ["读取说话人配置失败: {error}", "natReadSpeakersFailed"],
  ["写入说话人配置失败: {error}", "natWriteSpeakersFailed"],
  ["说话人名称过长（最多 {n} 个字符）", "natSpeakerNameTooLong"],
  ["保存说话人配置失败: {error}", "natSaveSpeakersFailed"],
  ["本地推理引擎意外退出（{error}）。{message}", "natHelperExited"],
  ["写入本地推理引擎失败: {error}", "natHelperWriteFailed"],
  ["读取本地推理引擎输出失败: {error}", "natHelperReadFailed"],
  ["本地推理引擎返回了无效数据: {error}", "natHelperBadData"],
  ["本地推理引擎错误: {error}", "natHelperError"],
  ["未知错误", "natUnknownError"],
  ["本地推理生成失败: {error}", "natHelperGenerateFailed"],
  ["无法加载模型: {path}", "natHelperModelLoadFailed"],
  ["没有已加载的模型", "natHelperNoModel"],
  ["无法创建推理上下文 (context_size={n})", "natHelperNoContext"],
  ["提示词无法分词", "natHelperTokenizeFailed"],
  ["提示词过长: {n} tokens，超出上下文 {total}", "natHelperPromptTooLong"],
  ["提示词推理失败", "natHelperPromptFailed"],
  ["生成推理失败", "natHelperGenerationFailed"],
  ["本地推理引擎返回了未知消息: {message}", "natHelperUnknownMessage"],
  ["启动本地推理引擎失败 ({path}): {error}", "natHelperStartFailed"],
  ["本地推理引擎（llama-helper）未找到，请重新安装应用", "natHelperNotFound"],
  ["文件太小，不是有效的 GGUF 模型", "natGgufTooSmall"],
  ["所选文件不是有效的 GGUF 模型（magic 校验失败）", "natGgufBadMagic"],
  ["所选下载源失败：{error}。可换其他源重试", "natSourceFailed"],
  ["所有下载源均失败：{error}", "natAllSourcesFailed"],
  ["无效的下载源序号 {n}（共 {total} 个源）", "natBadSourceIndex"],
  ["压缩包中缺少必需文件：{name}", "natArchiveMissingFile"],
  ["无法获取文件名", "natNoFileName"],
  ["导入的文件名与模型要求不匹配，需要文件：{list}", "natImportNameMismatch"],
  ["文件夹中缺少必需文件：{name}", "natFolderMissingFile"],
  ["导入后缺少必需文件：{name}", "natImportedMissingFile"],
  ["不支持的压缩包格式（支持 .tar.bz2 / .tar.gz / .zip）", "natArchiveFormat"],
  ["导入的文件大小与该模型不符：应为 {expected} 字节，实际为 {actual} 字节", "natImportSizeMismatch"],
  ["导入的文件太小，不是该模型：至少应有 {expected} 字节，实际只有 {actual} 字节", "natImportTooSmall"],
  ["所选文件不是有效的 {ext} 压缩包（文件头校验失败）", "natArchiveBadHeader"],
  ["{name} 不是有效的 ONNX 模型（文件头校验失败）", "natOnnxBadHeader"],
  ["gh-proxy 镜像", "natSourceProxy"],
  ["hf-mirror 镜像", "natSourceHubMirror"],
  ["官方源", "natSourceOfficial"],
  ["该模型正在下载或导入中", "natJobRunning"],
  ["模型目录不能为空", "natModelDirEmpty"],
  ["创建目录失败: {error}", "natCreateDirFailed"],
  ["无法确定配置目录", "natNoConfigDir"],
  ["创建配置目录失败: {error}", "natCreateConfigDirFailed"],
  ["写入失败: {error}", "natWriteFailed"],
  ["读取测试音频失败: {error}", "natReadTestAudioFailed"],
  ["解析 WAV 失败: {error}", "natParseWavFailed"],
  ["重采样任务失败: {error}", "natResampleFailed"],
  ["启动音频采集失败: {error}", "natCaptureStartFailed"],
  ["无效的麦克风设备 '{mic}': {error}", "natBadMicDevice"],
  ["无效的系统音频设备 '{sys}': {error}", "natBadSystemDevice"],
  ["保存 ASR 配置失败: {error}", "natSaveAsrFailed"],
  ["ASR 模型加载失败：{error}。请返回上一步更换模型后再试。", "natAsrLoadFailed"],
  ["找不到测试音频文件（{name} 或 example_audio.wav）。请确认应用已正确打包。", "natTestAudioMissing"],
  ["没有正在进行的音频测试", "natNoAudioTest"],
  ["录音进行中，无法开始音频测试", "natRecordingBlocksTest"],
  ["不支持的采样位数: {n}", "natWavBits"],
  ["WAV 数据太短", "natWavTooShort"],
  ["无效的 WAV 文件", "natWavInvalid"],
  ["未找到 WAV data chunk", "natWavNoData"],
  ["本次录音没有采集到任何音频（麦克风或系统音频设备可能不可用），未生成录音文件。请检查设备后重试。", "natNoAudioCaptured"],
  ["录音保存失败，请重试；如果问题持续，请在意见反馈中附上日志。", "natRecordingSaveFailed"],
  ["Recording cannot start: 鉴权失败 — the recognition service refused the service credential. Check it in Settings → Remote service.", "natStartCredentialRefused"],
  ["录音保存目录不能为空", "natRecordingsDirEmpty"],
  ["录音保存目录不可写 {path}: {error}", "natRecordingsDirNotWritable"],
  ["写回 metadata.json 失败: {error}", "natWriteMetadataJsonFailed"],
  ["替换 metadata.json 失败: {error}", "natReplaceMetadataJsonFailed"],
  ["读取 metadata.json 失败: {error}", "natReadMetadataJsonFailed"],
  ["解析 metadata.json 失败: {error}", "natParseMetadataJsonFailed"],
  ["数据库尚未就绪，稍后启动时重试", "natDatabaseNotReady"],
  ["登记历史记录失败，下次启动重试", "natHistoryNotWritten"],
  ["查询历史记录失败: {error}", "natQueryHistoryFailed"],
  ["{label}（第 {n}/{total} 段 · 已等待 {s}s）", "natChunkWaiting"],
  ["云端识别中", "natCloudRecognizing"],
  ["本地识别中", "natLocalRecognizing"],
  ["R-ARO 识别中", "natRaroRecognizing"],
  ["{label}转写中 {n}/{total} ({s}s 音频)...", "natTranscribingChunk"],
  ["第 {n}/{total} 段: {error}", "natChunkFailed"],
  ["解码音频文件...", "natDecoding"],
  ["预处理完成", "natPreprocessed"],
  ["VAD: 过滤静音, 检测语音段落...", "natVad"],
  ["R-ARO: {n} 个大段, 准备发送...", "natRaroSending"],
  ["加载识别引擎... ({n} 个大段)", "natLoadingEngine"],
  ["离线转写未选择远程模型：请先选择非流式的远程语音识别模型（流式模型不能用于离线转写）", "natQuickNoRemote"],
  ["离线转写不能使用流式模型「{model}」：请选择非流式模型", "natQuickStreaming"],
  ["离线语音识别未选择远程模型：请先选择非流式的远程语音识别模型（流式模型不能用于离线重识别）", "natRetranscribeNoRemote"],
  ["离线语音识别不能使用流式模型「{model}」：请选择非流式模型", "natRetranscribeStreaming"],
  ["所有分片均未返回识别结果", "natNoChunkResult"],
  ["离线识别未取得任何结果（{n} 段音频全部失败）：{error}", "natAllChunksFailed"],
  ["有 {n} 段音频识别失败，结果可能不完整：{error}", "natSomeChunksFailed"],
  ["远程识别服务已关闭（用户中心 → 远程服务），请改用本地模型后重试。", "natRemoteAsrOff"],
  ["保存转录结果到数据库...", "natSavingToDatabase"],
  ["写入转录文件...", "natWritingTranscriptFiles"],
  ["识别完成，共耗时 {s}s", "natRecognitionDone"],
  ["远程总结请求失败: {error}", "natSummaryRequestFailed"],
  ["远程总结流错误: {error}", "natSummaryStreamError"],
  ["远程总结超时（{s}s 无数据，疑似链路假死）", "natSummaryIdleTimeout"],
  ["远程总结错误 (HTTP {error}): {message}", "natSummaryHttp"],
  ["本地总结模型未下载，请先在设置页下载", "natLocalSummaryModelMissing"],
  ["未知的本地总结模型: {model}", "natUnknownSummaryModel"],
  ["本地总结引擎（llama-helper）未找到，请重新安装应用", "natSummaryEngineMissing"],
  ["本地总结任务失败: {error}", "natLocalSummaryFailed"],
  ["本地总结超时（超过 {min} 分钟）。长会议或低配 CPU 建议改用云端总结。", "natLocalSummaryTimeout"],
  ["无法打开打印预览窗口: {error}", "natPrintWindowFailed"],
  ["未选择远程识别模型。请在录音弹窗或「设置 → 远程服务」里选择识别模型。", "natNoRemoteAsrModel"],
  ["Transcription engine failed: {error}", "natEngineFailed"],
  ["No transcription model is loaded", "natNoModelLoaded"],
  ["Audio too short: {n} samples (minimum {min})", "natAudioTooShort"],
  ["Language '{lang}' is not supported by this provider", "natLanguageUnsupported"],
  ["远程流式识别通道不可用：{error}", "natStreamingUnavailable"],
  ["Failed to start recording: {error}", "natStartFailed"],
  ["鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP {status}）", "natCredentialRefusedHttp"],
  ["不支持的停顿分段阈值: {n}（可选 5/10/20 秒）", "natFlowPauseUnsupported"],
  ["保存停顿分段设置失败: {error}", "natFlowPauseSaveFailed"],
  ["语音识别已异常停止（录音仍在继续）。请停止录音后重新开始，或切换识别模型。", "natAsrStoppedAbnormally"],
  ["远程 ASR 请求失败: {error}", "natRemoteAsrFailed"],
  ["远程 ASR 错误 (HTTP {error}): {message}", "natRemoteAsrHttp"],
  ["远程 ASR 响应解析失败: {error}", "natRemoteAsrParse"],
  ["连接超时（{s}s 未建立）", "natConnectTimeout"],
  ["流式 ASR 应走 run_streaming，不走 transcribe", "natStreamingWrongPath"],
  ["未选择远程流式识别模型", "natNoStreamingModel"],
  ["流式识别连接超时（{s}s）", "natStreamingConnectTimeout"],
  ["远程识别连接中断且重连失败，转写已停止（录音仍在继续）。请检查网络或切换模型。", "natReconnectFailed"],
  ["音频采集异常：识别已停止（录音文件仍在保存）。请停止录音后重新开始。", "natCaptureStalled"],
  ["远程识别鉴权失败：服务拒绝了服务凭据，转写已停止（录音仍在继续）。请在「设置 → 远程服务」检查服务凭据。", "natAsrCredentialRefused"],
  ["不支持的翻译方向: {name}", "natUnsupportedDirection"],
  ["自定义 API 未配置端点，请先在会议总结的 API 设置中填写端点地址。", "natCustomApiNoEndpoint"],
  ["自定义 API 协议不支持（{name}），仅支持 OpenAI 兼容 / Anthropic。", "natCustomApiProtocol"],
  ["自定义 API 未配置，请先在会议总结的 API 设置中填写端点地址。", "natCustomApiNotConfigured"],
  ["自定义 API 未配置，请先在会议总结的 API 设置中填写端点地址并保存。", "natCustomApiNotSaved"],
  ["翻译任务失败: {error}", "natTranslateTaskFailed"],
  ["翻译模型未安装，请先到设置页下载 OPUS-MT 翻译模型。", "natOpusMissing"],
  ["Hy-MT2 翻译模型未安装，请先到设置页下载。", "natHymt2Missing"],
  ["翻译模型文件缺失: {path}。请先在设置页下载翻译模型。", "natTranslationFilesMissing"],
  ["不支持的目标语言: {lang}", "natUnsupportedTarget"],
  ["源语言与目标语言相同，无需翻译", "natSameLanguage"],
  ["不支持的翻译引擎: {name}", "natUnsupportedEngine"],
  ["保存翻译引擎设置失败: {error}", "natSaveEngineFailed"],
  ["不支持的 home 语言: {lang}", "natUnsupportedHomeLang"],
  ["保存 home 语言设置失败: {error}", "natSaveHomeLangFailed"],
  ["保存目标语言设置失败: {error}", "natSaveTargetLangFailed"],
  ["上游返回的不是译文（原文回声/非目标语言输出，已被过滤）", "natReasonFiltered"],
  ["上游未产出内容（推理预算不足或上游异常）", "natReasonNothing"],
  ["翻译模型 {model} 返回了空结果（输入 {n} 字，{error}）。若反复出现，请换用其它翻译模型。", "natEmptyTranslation"],
  ["远程翻译错误 (HTTP {error}): {message}", "natRemoteTranslateHttp"],
  ["远程翻译流错误: {error}", "natRemoteTranslateStream"],
  ["远程翻译请求失败: {error}", "natRemoteTranslateFailed"],
  ["远程翻译请求超时（{s}s 未收到响应头，疑似链路假死）", "natRemoteTranslateHeaderTimeout"],
  ["远程翻译超时（{s}s 无数据，疑似链路假死）", "natRemoteTranslateIdleTimeout"],
  ["初始化 ONNX Runtime 失败: {error}", "natOrtInitFailed"],
  ["配置线程失败: {error}", "natThreadsFailed"],
  ["加载翻译 {name} 失败: {error}", "natLoadTranslationPartFailed"],
  ["读取 {name} 失败: {error}", "natReadPartFailed"],
  ["解析 {name} 失败: {error}", "natParsePartFailed"],
  ["重写 {name} 失败: {error}", "natRewritePartFailed"],
  ["分词失败: {error}", "natTokenizeFailed"],
  ["创建 {name} 张量失败: {error}", "natCreateTensorFailed"],
  ["创建 {name} 失败: {error}", "natCreatePartFailed"],
  ["创建空 {name} 失败: {error}", "natCreateEmptyPartFailed"],
  ["创建 decoder 输入失败: {error}", "natCreateDecoderInputFailed"],
  ["{name} 推理失败: {error}", "natInferenceFailed"],
  ["读取 {name} 输出失败: {error}", "natReadOutputFailed"],
  ["decoder 输出形状异常: [{list}]", "natDecoderShape"],
  ["解码失败: {error}", "natDecodeFailed"],
  ["TTS 文本为空", "natTtsTextEmpty"],
  ["TTS 请求失败: {error}", "natTtsRequestFailed"],
  ["TTS 失败 (HTTP {error}): {message}", "natTtsHttp"],
  ["TTS 响应读取失败: {error}", "natTtsReadFailed"],
  ["TTS 返回了空音频", "natTtsEmptyAudio"],
  ["音频解码失败: {error}", "natAudioDecodeFailed"],
  ["音频数据为空", "natAudioEmpty"],
  ["写入音频失败: {error}", "natWriteAudioFailed"],
];

// A parameter that carries another native message is shown in the interface language too; names,
// paths, addresses and numbers are shown as they came.
const NESTED = new Set(["error", "message", "label"]);
const MAX_DEPTH = 4;

// A cause that already ends its sentence takes the place of the full stop written after it, in
// every script: "…failed: Download the model first. Go back…", never "first.. Go back".
const ENDS_SENTENCE = /[.。．!?！？]$/u;

function fillNative(text: string, values: Record<string, string>): string {
  return text.replace(/\{([a-z]+)\}([.。．]?)/gi, (whole: string, name: string, stop: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    return stop !== "" && ENDS_SENTENCE.test(value) ? value : value + stop;
  });
}

interface Matcher {
  key: TextKey;
  names: string[];
  pattern: RegExp;
  fixed: number;
}

let matchers: Matcher[] | null = null;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function compiled(): Matcher[] {
  if (matchers) return matchers;
  matchers = NATIVE_MESSAGES.map(([native, key]) => {
    const names: string[] = [];
    let source = "";
    let fixed = 0;
    for (const part of native.split(/(\{[a-z]+\})/i)) {
      const name = /^\{([a-z]+)\}$/i.exec(part)?.[1];
      if (name) {
        names.push(name);
        source += "([\\s\\S]*?)";
      } else {
        source += escapeRegExp(part);
        fixed += part.length;
      }
    }
    return { key, names, pattern: new RegExp(`^${source}$`), fixed };
  });
  // Where two texts match, the one with more fixed text is the better fit.
  matchers.sort((a, b) => b.fixed - a.fixed);
  return matchers;
}

function translate(texts: Texts, message: string, depth: number): string {
  if (depth > MAX_DEPTH || message === "") return message;
  for (const m of compiled()) {
    const found = m.pattern.exec(message);
    if (!found) continue;
    const values: Record<string, string> = {};
    m.names.forEach((name, i) => {
      const value = found[i + 1];
      values[name] = NESTED.has(name) ? translate(texts, value, depth + 1) : value;
    });
    return fillNative(texts[m.key], values);
  }
  return message;
}

function translateKeyed(texts: Texts, message: NativeMessageKey, depth: number): string {
  const text = (texts as unknown as Record<string, unknown>)[message.key];
  if (depth > MAX_DEPTH || typeof text !== "string") return translate(texts, message.text, depth);
  const values: Record<string, string> = {};
  for (const [name, value] of Object.entries(message.params)) {
    if (typeof value !== "string") values[name] = translateKeyed(texts, value, depth + 1);
    else values[name] = NESTED.has(name) ? translate(texts, value, depth + 1) : value;
  }
  return fillNative(text, values);
}

/** A native message that came as a key, in the language of the given texts. */
export function keyedText(texts: Texts, message: NativeMessageKey): string {
  return translateKeyed(texts, message, 0);
}

/**
 * A native text in the language of the given texts: by the key it came with, else by this table;
 * a text neither knows is shown as it came.
 */
export function nativeText(texts: Texts, message: string): string {
  const keyed = message === "" ? undefined : messageKeyOf(message);
  return keyed ? translateKeyed(texts, keyed, 0) : translate(texts, message, 0);
}
