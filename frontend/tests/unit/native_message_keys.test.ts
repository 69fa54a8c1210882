// The native messages that come as keys: the native key table against the sources and the five
// text sets, and a composed message translated whole by its keys.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { TEXTS } from "@/lib/i18n";
import { NATIVE_MESSAGES, nativeText } from "@/lib/i18n/native-messages";
import type { NativeMessageKey } from "@/lib/bridge";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../src");
const TABLE = path.join(SRC, "common/message_keys.h");

interface TableEntry { name: string; key: string; text: string }

/** The key table as the native side declares it: NAME{"key", "text" "joined"}. */
function keyTable(): TableEntry[] {
  const source = readFileSync(TABLE, "utf8");
  const entry = /MessageKeySpec\s+([A-Z0-9_]+)\s*\{\s*"([^"]+)"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}/g;
  return [...source.matchAll(entry)].map((m) => ({
    name: m[1],
    key: m[2],
    text: [...m[3].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((l) => JSON.parse(`"${l[1]}"`) as string).join(""),
  }));
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.(cpp|h)$/.test(name) && full !== TABLE ? [readFileSync(full, "utf8")] : [];
  });
}

const names = (text: string) => [...text.matchAll(/\{([a-z]+)\}/gi)].map((m) => m[1]).sort();

describe("the native key table", () => {
  const table = keyTable();
  const code = sources(SRC).join("\n");

  it("is read from the native sources", () => {
    expect(table.map((e) => e.key)).toContain("natStartFailed");
    expect(table.find((e) => e.key === "natCredentialRefusedHttp")?.text).toBe("鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP {status}）");
  });

  it("has every key used by a source, a text in each language with the same parameters, and no key twice", () => {
    expect(table.filter((e) => !new RegExp(`\\bmessage_keys::${e.name}\\b`).test(code)).map((e) => e.name)).toEqual([]);
    for (const e of table) {
      for (const [lang, record] of Object.entries(TEXTS)) {
        const text = (record as unknown as Record<string, unknown>)[e.key];
        expect(typeof text === "string" && text !== "", `${lang} ${e.key}`).toBe(true);
        expect(names(text as string), `${lang} ${e.key}`).toEqual(names(e.text));
      }
    }
    expect(new Set(table.map((e) => e.key)).size).toBe(table.length);
    expect(new Set(table.map((e) => e.name)).size).toBe(table.length);
  });

  it("leaves no native text without a key, and a key in both tables with one native text", () => {
    const keyed = new Map(table.map((e) => [e.key, e.text]));
    const sentences = new Map(NATIVE_MESSAGES.map(([native, key]) => [key as string, native]));
    const native = Object.keys(TEXTS.en).filter((k) => k.startsWith("nat"));
    expect(native.filter((k) => !keyed.has(k) && !sentences.has(k))).toEqual([]);
    for (const [key, text] of keyed) if (sentences.has(key)) expect(sentences.get(key), key).toBe(text);
  });
});

describe("a message that came with its keys", () => {
  const refused: NativeMessageKey = {
    key: "natCredentialRefusedHttp",
    text: "鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP 401 Unauthorized）",
    params: { status: "401 Unauthorized" },
  };
  const ws: NativeMessageKey = { key: "natWsConnectFailed", text: `WebSocket 连接失败: ${refused.text}`, params: { error: refused } };
  const channel: NativeMessageKey = { key: "natStreamingUnavailable", text: `远程流式识别通道不可用：${ws.text}`, params: { error: ws } };
  const start: NativeMessageKey = { key: "natStartFailed", text: `Failed to start recording: ${channel.text}`, params: { error: channel } };
  const helper: NativeMessageKey = { key: "natHelperError", text: "本地推理引擎错误: 无法加载模型: /m/q.gguf", params: { error: "无法加载模型: /m/q.gguf" } };
  const sent = new Map([start, helper].map((m) => [m.text, m]));

  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it("is translated whole by its keys in each language, a plain cause through the sentence table", () => {
    (globalThis as { window?: unknown }).window = { __QL_INTERNALS__: { messageKey: (text: string) => sent.get(text) } };
    const cases = [
      ["en", "Failed to start recording: The remote streaming recognition channel is unavailable: WebSocket connection failed: Authentication failed: the service refused the service credential (invalid, expired or disabled) (HTTP 401 Unauthorized)"],
      ["zh", "启动录音失败：远程流式识别通道不可用：WebSocket 连接失败: 鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP 401 Unauthorized）"],
      ["zh-Hant", "啟動錄音失敗：遠端流式識別通道不可用：WebSocket 連線失敗: 鑑權失敗：服務拒絕了服務憑據（無效、過期或已停用）（HTTP 401 Unauthorized）"],
      ["ja", "録音を開始できませんでした：リモートストリーミング認識チャネルが使えません：WebSocket 接続に失敗しました: 認証に失敗しました：サービスがサービスの認証情報を拒否しました（無効・期限切れ・停止済み）（HTTP 401 Unauthorized）"],
      ["ko", "녹음을 시작하지 못했습니다: 원격 스트리밍 인식 채널을 쓸 수 없습니다: WebSocket 연결 실패: 인증 실패: 서비스가 서비스 자격 증명을 거부했습니다(잘못됨, 만료 또는 비활성화) (HTTP 401 Unauthorized)"],
    ] as const;
    for (const [lang, wanted] of cases) expect(nativeText(TEXTS[lang], start.text), lang).toBe(wanted);
    // The helper's own words come as text inside the key; the path stays as written.
    expect(nativeText(TEXTS.en, helper.text)).toBe("Local inference engine error: Cannot load the model: /m/q.gguf");
    expect(nativeText(TEXTS.ja, helper.text)).toBe("ローカル推論エンジンのエラー: モデルを読み込めません: /m/q.gguf");
  });

  it("reads whole in each language where a service's refusal, a filtered translation or an unread credential is composed", () => {
    const refusedText: NativeMessageKey = {
      key: "natCredentialRefusedText", text: "鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）", params: {},
    };
    const gateway: NativeMessageKey = {
      key: "natGatewayHttpSaid",
      text: `网关返回 HTTP 401 Unauthorized：${refusedText.text}`,
      params: { error: "401 Unauthorized", message: refusedText },
    };
    const filtered: NativeMessageKey = {
      key: "natReasonFiltered", text: "上游返回的不是译文（原文回声/非目标语言输出，已被过滤）", params: {},
    };
    const empty: NativeMessageKey = {
      key: "natEmptyTranslation",
      text: `翻译模型 qwen-mt 返回了空结果（输入 12 字，${filtered.text}）。若反复出现，请换用其它翻译模型。`,
      params: { model: "qwen-mt", n: "12", error: filtered },
    };
    const unread: NativeMessageKey = {
      key: "natCredentialUnreadable", text: "无法读取服务凭据，请求未发送：the keyring is locked", params: { error: "the keyring is locked" },
    };
    const submit: NativeMessageKey = { key: "natSubmitFailed", text: `提交失败: ${unread.text}`, params: { error: unread } };
    const got = new Map([gateway, empty, submit].map((m) => [m.text, m]));
    (globalThis as { window?: unknown }).window = { __QL_INTERNALS__: { messageKey: (text: string) => got.get(text) } };
    const cases = [
      ["en",
        "The gateway answered HTTP 401 Unauthorized: Authentication failed: the service refused the service credential (invalid, expired or disabled)",
        "The translation model qwen-mt returned nothing (input 12 characters, the service did not return a translation (it echoed the source or answered in another language; filtered out)). If this keeps happening, use another translation model.",
        "Submission failed: The service credential could not be read from the keyring, so nothing was sent (the keyring is locked, or its unlock prompt was cancelled or not answered). Unlock the keyring when the desktop asks, then try again. Details: the keyring is locked"],
      ["zh",
        "网关返回 HTTP 401 Unauthorized：鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）",
        "翻译模型 qwen-mt 返回了空结果（输入 12 字，上游返回的不是译文（原文回声/非目标语言输出，已被过滤））。若反复出现，请换用其它翻译模型。",
        "提交失败: 无法从密钥环读取服务凭据，请求未发送（密钥环已锁定，或解锁提示被取消、无人应答）。请在桌面提示时解锁密钥环后重试。详情：the keyring is locked"],
      ["zh-Hant",
        "閘道器返回 HTTP 401 Unauthorized：鑑權失敗：服務拒絕了服務憑據（無效、過期或已停用）",
        "翻譯模型 qwen-mt 返回了空結果（輸入 12 字，上游返回的不是譯文（原文回聲/非目標語言輸出，已被過濾））。若反覆出現，請換用其它翻譯模型。",
        "提交失敗: 無法從金鑰圈讀取服務憑據，請求未傳送（金鑰圈已鎖定，或解鎖提示被取消、無人回應）。請在桌面提示時解鎖金鑰圈後重試。詳情：the keyring is locked"],
      ["ja",
        "ゲートウェイの応答: HTTP 401 Unauthorized：認証に失敗しました：サービスがサービスの認証情報を拒否しました（無効・期限切れ・停止済み）",
        "翻訳モデル qwen-mt が空の結果を返しました（入力 12 文字、サービスが訳文を返しませんでした（原文の繰り返しまたは別の言語の出力のため除外））。繰り返し起きる場合は別の翻訳モデルをお使いください。",
        "送信に失敗しました: キーリングからサービスの認証情報を読み取れなかったため、リクエストは送信されませんでした（キーリングがロックされているか、ロック解除の確認が取り消されたか応答がありませんでした）。デスクトップの確認でキーリングのロックを解除してから、もう一度お試しください。詳細：the keyring is locked"],
      ["ko",
        "게이트웨이 응답 HTTP 401 Unauthorized: 인증 실패: 서비스가 서비스 자격 증명을 거부했습니다(잘못됨, 만료 또는 비활성화)",
        "번역 모델 qwen-mt이 빈 결과를 반환했습니다(입력 12자, 서비스가 번역문을 반환하지 않았습니다(원문 반복 또는 다른 언어로 응답하여 걸러짐)). 계속되면 다른 번역 모델을 쓰세요.",
        "제출 실패: 키링에서 서비스 자격 증명을 읽을 수 없어 요청을 보내지 않았습니다(키링이 잠겨 있거나 잠금 해제 확인이 취소되었거나 응답이 없었습니다). 데스크톱에서 요청하면 키링 잠금을 해제한 뒤 다시 시도하세요. 자세히: the keyring is locked"],
    ] as const;
    for (const [lang, ...wanted] of cases)
      expect([gateway, empty, submit].map((m) => nativeText(TEXTS[lang], m.text)), lang).toEqual(wanted);
  });

  it("reads whole in each language where a custom service's stream ran too long or a load's cause ends its sentence", () => {
    const tooLong: NativeMessageKey = {
      key: "natChatRequestTooLong", text: "the request took longer than 120 s", params: { s: "120" },
    };
    const stream: NativeMessageKey = {
      key: "natChatStreamInterrupted", text: `Stream interrupted: ${tooLong.text}`, params: { error: tooLong },
    };
    const missing: NativeMessageKey = {
      key: "natRaroNotFound", text: "R-ARO model not found at /m/models. Download the model first.", params: { path: "/m/models" },
    };
    const load: NativeMessageKey = {
      key: "natAsrLoadFailed", text: `ASR 模型加载失败：${missing.text}。请返回上一步更换模型后再试。`, params: { error: missing },
    };
    const got = new Map([stream, load].map((m) => [m.text, m]));
    (globalThis as { window?: unknown }).window = { __QL_INTERNALS__: { messageKey: (text: string) => got.get(text) } };
    // The cause's own full stop ends the sentence: no doubled mark in any script.
    const cases = [
      ["en", "Stream interrupted: the request took longer than 120 s",
        "Loading the recognition model failed: No R-ARO model was found in /m/models. Download the model first. Go back one step, choose another model and try again."],
      ["zh", "数据流中断：请求耗时超过 120 秒",
        "ASR 模型加载失败：在 /m/models 中未找到 R-ARO 模型，请先下载该模型。请返回上一步更换模型后再试。"],
      ["zh-Hant", "資料流中斷：請求耗時超過 120 秒",
        "ASR 模型載入失敗：在 /m/models 中找不到 R-ARO 模型，請先下載該模型。請返回上一步更換模型後再試。"],
      ["ja", "ストリームが中断されました：リクエストが 120 秒を超えました",
        "認識モデルの読み込みに失敗しました：/m/models に R-ARO モデルが見つかりません。先にモデルをダウンロードしてください。前の手順に戻って別のモデルを選び、もう一度お試しください。"],
      ["ko", "스트림이 중단되었습니다: 요청이 120초를 넘었습니다",
        "인식 모델 로드 실패: /m/models에서 R-ARO 모델을 찾을 수 없습니다. 먼저 모델을 내려받으세요. 이전 단계로 돌아가 다른 모델을 고른 뒤 다시 시도하세요."],
    ] as const;
    for (const [lang, ...wanted] of cases)
      expect([stream, load].map((m) => nativeText(TEXTS[lang], m.text)), lang).toEqual(wanted);
  });

  it("falls back to the text when the key is unknown or malformed", () => {
    const odd = { key: "natNoSuchKey", text: "远程服务未配置", params: {} };
    const broken = { key: "natStartFailed", text: "x", params: { error: 3 } };
    const got = new Map<string, unknown>([[odd.text, odd], ["x", broken]]);
    (globalThis as { window?: unknown }).window = { __QL_INTERNALS__: { messageKey: (text: string) => got.get(text) } };
    expect(nativeText(TEXTS.en, odd.text)).toBe("The remote service is not configured");
    expect(nativeText(TEXTS.en, "x")).toBe("x");
  });
});
