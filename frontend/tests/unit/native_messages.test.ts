// The native texts a page shows, in the interface language: every user-facing text the C++ sources
// write has an entry, and an entry puts the native text's parameters back into its key's text.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { TEXTS } from "@/lib/i18n";
import { NATIVE_MESSAGES, nativeText } from "@/lib/i18n/native-messages";
import { nativeLiterals, literalsOf, type NativeLiteral } from "./native_sources";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../src");
// The local inference helper is a program of its own; its errors reach pages inside the native side's.
const HELPER = path.resolve(SRC, "../tools/llama_helper");
const literalsOfProgram = (options?: { all?: boolean }) => [
  ...nativeLiterals(SRC, options),
  ...nativeLiterals(HELPER, options).map((l) => ({ ...l, file: `llama_helper/${l.file}` })),
];

// Sources whose CJK texts never reach a page as a message.
const NOT_SHOWN_FILES: Record<string, string> = {
  "translation/llm_prompt.cpp": "prompts and answer prefixes exchanged with chat services",
  "translation/translation_plan.cpp": "language names written into prompts",
  "diagnostics/diag_bundle.cpp": "the text of the diagnostic log bundle sent with feedback",
  "audio/devices/device_type_detection.cpp": "words matched against device names",
  "history/export_formats.cpp": "the contents of exported files",
  "history/export_commands.cpp": "the name of an exported file",
  "platform/shell/file_dialogs.cpp": "the file dialogs' buttons and \"All files\" filter, chosen natively in the page's language",
  "shared/file_texts.cpp": "labels and names written into the user's files and stored titles, in the page's language",
  "app/crash_hook.cpp": "the crash report, shown by the native side before any page",
  "app/crash_hook.h": "the crash report, shown by the native side before any page",
  "app/setup.cpp": "the start-up failure box, shown before any page",
  "app/setup.h": "the start-up failure box, shown before any page",
  "app/command_line.cpp": "the command line's answers, written to the terminal before any page",
  "app/startup_error_text.cpp": "the start-up failure box, shown before any page",
  "notifications/notification_texts.cpp": "the desktop toasts' bodies, chosen natively in the interface language",
  "tts/tts_format.cpp": "the log line of a speech request",
  "llama_sidecar/helper_process.cpp": "lines matched in the helper's output",
  "transcription/model_catalogue.cpp": "model descriptions; pages describe models by their own texts",
};

// Single texts that are data, matching words or log-only values rather than messages.
const NOT_SHOWN_TEXTS: Record<string, string> = {
  "有": "a yes/no value in the feedback body",
  "无": "a yes/no value in the feedback body",
  "—— 第 {n} 段会议「{title}」，原开始时间 {time} ——": "the marker written into a merged transcript",
  "未命名录音": "the stored title of a recovered recording",
  "会议总结": "the print window's title, which the page always passes",
  "取消": "a word matched in an error",
  "账号已停用": "a word matched in the service's answer",
  "未知 ASR 模型": "a word matched in the service's answer",
  "已下架": "a word matched in the service's answer",
  "暂不可用": "a word matched in the service's answer",
  "不是流式": "a word matched in the service's answer",
  "积分不足": "a word matched in the service's answer",
  "参数": "a word matched in the service's answer",
  "补发缓冲音频失败": "a reconnect reason that only the log shows",
  "会话中断": "a reconnect reason that only the log shows",
  "从未收到": "a value of a log line",
  "模型文件未找到（{}）": "the log text of a summary failure; the page gets the other text",
  "llama-helper 未找到": "the log text of a summary failure; the page gets the other text",
  "stop_recording 重复调用：已有停止流程在执行，直接返回（第二次点关闭/停止不会再触发一遍）": "a log line",
  "（无法解析的 panic 载荷）": "part of the crash report",
  "输出预算受限: max_tokens %u -> %u (prompt %d tokens, context %u)\n": "a line of the helper's standard error, which only the log shows",
  ...Object.fromEntries([
    "SenseVoice 多语言模型（中/英/日/韩/粤）", "R-ARO 流式模型（中英，带标点，480ms）", "OPUS-MT 翻译模型（中 → 英）",
    "OPUS-MT 翻译模型（英 → 中）", "Qwen2.5-3B-Instruct（会议总结）", "Qwen3-4B-Instruct-2507（会议总结）",
    "Gemma-3-4B-it（会议总结）", "Hy-MT2-1.8B（高质量翻译）",
  ].map((name) => [name, "a catalogue name; pages name known models by their own texts"])),
  ...Object.fromEntries([
    "模型压缩包", "模型壓縮檔", "모델 압축 파일", "モデルのアーカイブ", "GGUF 模型", "GGUF 모델", "GGUF モデル",
    "音频文件", "音訊檔案", "오디오 파일", "音声ファイル", "音频", "音訊", "오디오", "音声",
  ].map((name) => [name, "a file-dialog filter name, chosen natively in the page's language"])),
  ...Object.fromEntries([
    "导入音频文件", "匯入音訊檔案", "오디오 파일 가져오기", "音声ファイルをインポート", "导入模型压缩包", "匯入模型壓縮檔",
    "모델 압축 파일 가져오기", "モデルのアーカイブをインポート", "导入 GGUF 模型", "匯入 GGUF 模型", "GGUF 모델 가져오기",
    "GGUF モデルをインポート", "导入模型文件夹", "匯入模型資料夾", "모델 폴더 가져오기", "モデルフォルダーをインポート",
    "保存音频", "儲存音訊", "오디오 저장", "音声を保存", "选择录音文件夹",
  ].map((name) => [name, "a file-dialog title, chosen natively in the page's language"])),
};

const fmtField = /\{[^{}]*\}/g;
const normalised = (text: string) => text.replace(fmtField, "{}");
const sample = (literal: string) => literal.replace(fmtField, "X");

function patternOf(native: string): RegExp {
  const source = native
    .split(/(\{[a-z]+\})/i)
    .map((part) => (/^\{[a-z]+\}$/i.test(part) ? "[\\s\\S]*?" : part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))
    .join("");
  return new RegExp(`^${source}$`);
}

const ENTRIES = NATIVE_MESSAGES.map(([native, key]) => ({ native, key, pattern: patternOf(native), shape: normalised(native) }));

/** A literal is covered when, with values in its fields, it is an entry's text, or when it is a piece of one. */
function covered(literal: NativeLiteral): boolean {
  const filled = sample(literal.text);
  const piece = normalised(literal.text).trim();
  return ENTRIES.some((e) => e.pattern.test(filled) || (piece.length > 0 && e.shape.includes(piece)));
}

describe("the native message table", () => {
  const literals = literalsOfProgram();
  const shown = literals.filter((l) => !(l.file in NOT_SHOWN_FILES) && !(l.text in NOT_SHOWN_TEXTS));

  it("reads the native texts from the sources", () => {
    // The reader itself: joined literals, comments and log calls left out.
    const read = literalsOf('// "注释"\nlog_warn(T, "日志 {}", f("内部"));\nreturn fail("前半" "后半");', "x.cpp");
    expect(read.filter((l) => !l.inLog).map((l) => l.text)).toEqual(["前半后半"]);
    expect(shown.length).toBeGreaterThan(150);
  });

  it("has an entry for every native text a page shows", () => {
    expect(shown.filter((l) => !covered(l)).map((l) => `${l.file}:${l.line} ${l.text}`)).toEqual([]);
  });

  it("holds no entry that the sources no longer write, and no key twice", () => {
    // English texts of the native side that wrap the others have entries too.
    const all = literalsOfProgram({ all: true });
    const written = [...shown, ...all.filter((l) => /^[A-Z][a-z]/.test(l.text)),
      // An English text shown whole, whatever its first letter.
      ...all.filter((l) => ENTRIES.some((e) => e.native === l.text))];
    const stale = ENTRIES.filter((e) =>
      !written.some((l) => e.pattern.test(sample(l.text)) || e.shape.includes(normalised(l.text).trim())));
    expect(stale.map((e) => e.native)).toEqual([]);
    expect(new Set(ENTRIES.map((e) => e.key)).size).toBe(ENTRIES.length);
    expect(new Set(ENTRIES.map((e) => e.native)).size).toBe(ENTRIES.length);
  });

  it("names the same parameters in the native text and in each language", () => {
    const names = (text: string) => [...text.matchAll(/\{([a-z]+)\}/gi)].map((m) => m[1]).sort();
    for (const e of ENTRIES) {
      for (const [code, record] of Object.entries(TEXTS)) {
        expect(names(record[e.key]), `${code} ${e.key}`).toEqual(names(e.native));
      }
    }
  });
});

describe("nativeText", () => {
  const cases: { name: string; native: string; en: string; ko: string; ja: string; zhHant: string }[] = [
    {
      name: "a progress line with its numbers put back",
      native: "云端识别中（第 1/1 段 · 已等待 14s）",
      en: "Recognizing in the cloud (part 1/1 · waited 14s)",
      ko: "클라우드에서 인식 중 (1/1 구간 · 14초 대기)",
      ja: "クラウドで認識中（1/1 区間・14 秒待機）",
      zhHant: "雲端識別中（第 1/1 段 · 已等待 14s）",
    },
    {
      name: "an error whose parameter is itself a native message",
      native: "离线识别未取得任何结果（2 段音频全部失败）：第 1/2 段: 远程 ASR 请求失败: Connection refused",
      en: "Offline recognition produced no result (all 2 parts failed): Part 1/2: The remote recognition request failed: Connection refused",
      ko: "오프라인 인식 결과가 없습니다(2개 구간 모두 실패): 1/2 구간: 원격 인식 요청 실패: Connection refused",
      ja: "オフライン認識の結果がありません（2 区間すべて失敗）：1/2 区間: リモート認識のリクエストに失敗しました: Connection refused",
      zhHant: "離線識別未取得任何結果（2 段音訊全部失敗）：第 1/2 段: 遠端 ASR 請求失敗: Connection refused",
    },
    {
      name: "a file name with replacement patterns stays as written",
      native: "压缩包中缺少必需文件：$&model.onnx",
      en: "The archive lacks a required file: $&model.onnx",
      ko: "압축 파일에 필요한 파일이 없습니다: $&model.onnx",
      ja: "アーカイブに必要なファイルがありません：$&model.onnx",
      zhHant: "壓縮檔中缺少必需檔案：$&model.onnx",
    },
  ];

  it.each(cases)("$name", (c) => {
    expect(nativeText(TEXTS.en, c.native)).toBe(c.en);
    expect(nativeText(TEXTS.ko, c.native)).toBe(c.ko);
    expect(nativeText(TEXTS.ja, c.native)).toBe(c.ja);
    expect(nativeText(TEXTS["zh-Hant"], c.native)).toBe(c.zhHant);
    expect(nativeText(TEXTS.zh, c.native)).toBe(c.native);
  });

  it("shows a text it does not know as it came, and the more specific of two matches", () => {
    for (const unknown of ["Unknown model: nope", "全新的错误", ""]) expect(nativeText(TEXTS.en, unknown)).toBe(unknown);
    expect(nativeText(TEXTS.en, "远程服务未配置（缺少服务器地址）")).toBe("The remote service is not configured (no server address)");
    expect(nativeText(TEXTS.en, "读取 decoder 输出失败: bad")).toBe("Reading the decoder output failed: bad");
    // Names and paths are not looked up, even when they read like a known text.
    expect(nativeText(TEXTS.en, "日志目录不存在：导入完成")).toBe("The log folder does not exist: 导入完成");
  });
});
