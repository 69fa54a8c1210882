"use client";

import { ArrowLeftRight, Check, ChevronDown, Copy, Loader2, Settings, Volume2 } from "lucide-react";
import Link from "next/link";
import { useEffect, useMemo, useRef, useState } from "react";
import { ClipPlayerBar } from "@/components/tts/ClipPlayerBar";
import {
  cancel_translate_text, get_translation_engine, get_translation_target_lang, on_translate_text_stream, set_translation_home_lang,
  set_translation_target_lang, translate_text, tts_synthesize, type Unlisten,
} from "@/lib/bridge";
import { errorText, rawErrorText } from "@/lib/frame/subscriptions";
import { fill, languageStore, nativeText, useT } from "@/lib/i18n";
import { remoteModelLabel, remoteModelsStore, useRemoteModelChoice } from "@/lib/remote-models";
import { routeHref } from "@/lib/routes";
import { useStore } from "@/lib/store";
import { translateActions, translateStore, translationLanguageName, translationLanguagesFor } from "@/lib/translation";
import {
  changeTranslationEngine, createFrameBatcher, engineLabel, showSwap, sourceLabel, targetFor, TRANSLATE_CHOICE,
} from "@/lib/translation/page-rules";
import { useAudioClip } from "@/lib/tts/audio-clip";
import { looksChinese } from "@/lib/tts/languages";
import { ttsDefaultVoiceStore } from "@/lib/tts/voices";
import { Button, buttonClasses } from "@/lib/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";
import { StreamedText } from "@/lib/ui/streamed-text";
import { toast } from "@/lib/ui/toaster";
import { TranslationEngineDialog } from "./TranslationEngineDialog";
import type { EngineChoice } from "./TranslationEngineChooser";

type Side = "source" | "target";

export function TranslatePage() {
  const t = useT();
  const input = useStore(translateStore, (s) => s.input);
  // The text itself is read by the output pane alone: a streamed delta redraws only that pane.
  const outputEmpty = useStore(translateStore, (s) => s.output === "");
  const target = useStore(translateStore, (s) => s.targetLang);
  const [engine, setEngine] = useState("opus");
  const [translating, setTranslating] = useState(false);
  const [copied, setCopied] = useState(false);
  const [modelMissing, setModelMissing] = useState(false);
  // The banner speaks of the engine that failed: another engine has not failed yet.
  useEffect(() => setModelMissing(false), [engine]);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [ttsBusy, setTtsBusy] = useState<Side | null>(null);
  const remote = useRemoteModelChoice("translate", TRANSLATE_CHOICE);
  useRemoteModelChoice("tts");
  const { clip, show } = useAudioClip();

  const engineNow = useRef(engine);
  engineNow.current = engine;
  const generation = useRef(0);
  const requestId = useRef<string | null>(null);
  const outputBefore = useRef("");
  const running = useRef(false);
  const speaking = useRef(false);
  const batcher = useMemo(
    () => createFrameBatcher((text) => translateActions.setOutput(translateStore.getState().output + text)),
    [],
  );

  // Opening: the native engine, the home language, then the target the engine can offer.
  useEffect(() => {
    let gone = false;
    void (async () => {
      const ui = languageStore.getState().language;
      let current = "opus";
      try {
        const reply = await get_translation_engine<string>();
        if (typeof reply === "string" && reply !== "") current = reply;
      } catch {
        // The local default stands.
      }
      if (gone) return;
      setEngine(current);
      await set_translation_home_lang(ui).catch(() => {});
      let native: string;
      try {
        native = await get_translation_target_lang<string>();
      } catch {
        return;
      }
      if (gone) return;
      const kept = targetFor(current, native, ui);
      translateActions.setTargetLang(kept);
      if (kept !== native) set_translation_target_lang(kept).catch(() => {});
    })();
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    let gone = false;
    let unlisten: Unlisten | null = null;
    // The listener only hands the delta to the batcher, which shows it in a later frame.
    on_translate_text_stream<{ request_id?: string; delta?: string }>((p) => {
      if (p && p.request_id === requestId.current && requestId.current !== null && typeof p.delta === "string") batcher.push(p.delta);
    }, { inline: true })
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch(() => {});
    return () => {
      gone = true;
      unlisten?.();
      batcher.reset();
    };
  }, [batcher]);

  const translate = async () => {
    const text = translateStore.getState().input.trim();
    if (text === "" || running.current) return;
    const mine = ++generation.current;
    const id = crypto.randomUUID();
    requestId.current = id;
    batcher.reset();
    outputBefore.current = translateStore.getState().output;
    running.current = true;
    setTranslating(true);
    setModelMissing(false);
    translateActions.setOutput("");
    try {
      const result = await translate_text<string>(text, "auto", translateStore.getState().targetLang, id);
      if (generation.current === mine) {
        batcher.reset();
        translateActions.setOutput(typeof result === "string" ? result : String(result ?? ""));
      }
    } catch (e) {
      if (generation.current === mine) {
        batcher.reset();
        translateActions.setOutput(outputBefore.current);
        const message = rawErrorText(e);
        if (/未安装|缺失|not installed/.test(message)) setModelMissing(true);
        toast.error(t.trTranslateFailed, { description: nativeText(t, message) });
      }
    } finally {
      if (requestId.current === id) requestId.current = null;
      if (generation.current === mine) {
        running.current = false;
        setTranslating(false);
      }
    }
  };

  const cancel = () => {
    // The native request ends too, so a chat service stops spending tokens on it.
    if (requestId.current !== null) cancel_translate_text(requestId.current).catch(() => {});
    generation.current++;
    requestId.current = null;
    batcher.reset();
    translateActions.setOutput(outputBefore.current);
    running.current = false;
    setTranslating(false);
  };

  const swap = () => {
    const s = translateStore.getState();
    translateStore.setState({ input: s.output, output: s.input });
  };

  const copy = async () => {
    const text = translateStore.getState().output;
    if (text === "") return;
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch {
      toast.error(t.trCopyFailed);
    }
  };

  const changeTarget = (next: string) => {
    const old = translateStore.getState().targetLang;
    translateActions.setTargetLang(next);
    set_translation_target_lang(next).catch(() => translateActions.setTargetLang(old));
  };

  const choose = (choice: EngineChoice) => {
    if (choice.engine) changeTranslationEngine(choice.engine, engineNow.current, setEngine);
    if (choice.remoteModel) remote.set(choice.remoteModel);
    setDialogOpen(false);
  };

  const srcLabel = sourceLabel(input, t);
  const tgtLabel = translationLanguageName(target, t);

  const readAloud = async (side: Side) => {
    const s = translateStore.getState();
    const text = (side === "source" ? s.input : s.output).trim();
    if (text === "" || speaking.current) return;
    speaking.current = true;
    setTtsBusy(side);
    const language = side === "source" ? (looksChinese(s.input) ? "zh" : "en") : s.targetLang;
    const label = side === "source" ? srcLabel : tgtLabel;
    const voice = ttsDefaultVoiceStore.resolve(language, remoteModelsStore.getState().models);
    try {
      const reply = await tts_synthesize<{ audio_base64: string; content_type: string }>(
        text, voice.voice || null, voice.model || null, voice.instructions ?? null, language);
      show({ base64: reply.audio_base64, mime: reply.content_type, label, fileName: `zel_tts_${side}_${Date.now()}` });
    } catch (e) {
      toast.error(t.trTtsFailed, { description: errorText(e) });
    } finally {
      speaking.current = false;
      setTtsBusy(null);
    }
  };

  const remoteName = remote.models.find((m) => m.id === remote.value);
  const blankInput = input.trim() === "";
  const speakButton = (side: Side, disabled: boolean) => (
    <Button variant="ghost" size="sm" disabled={disabled || ttsBusy !== null} onClick={() => void readAloud(side)}>
      {ttsBusy === side ? <Loader2 className="animate-spin" /> : <Volume2 />}
      {ttsBusy === side ? t.trTtsLoading : side === "source" ? t.trPlaySource : t.trPlayTarget}
    </Button>
  );

  return (
    <div className="custom-scrollbar flex h-full flex-col gap-3 overflow-y-auto overflow-x-hidden p-5">
      <h1 className="text-xl font-semibold">{t.trTitle}</h1>
      <div className="flex flex-wrap items-center gap-2">
        <span data-testid="source-label" className="rounded-md bg-muted px-2 py-1 text-xs">{srcLabel}</span>
        {showSwap(input, target) && (
          <Button variant="ghost" size="sm" title={t.trSwapTitle} onClick={swap}>
            <ArrowLeftRight />
            {t.trSwap}
          </Button>
        )}
        <span data-testid="target-label" className="rounded-md bg-muted px-2 py-1 text-xs">{tgtLabel}</span>
        <Select value={target} onValueChange={changeTarget}>
          <SelectTrigger className="h-8 w-40" title={t.trTargetLang} aria-label={t.trTargetLang}>
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {translationLanguagesFor(engine).map((code) => (
              <SelectItem key={code} value={code}>{translationLanguageName(code, t)}</SelectItem>
            ))}
          </SelectContent>
        </Select>
        <span className="text-xs text-muted-foreground">{t.trModelLabel}</span>
        <Button variant="outline" size="sm" className="max-w-[14rem]" title={t.trPickModel} onClick={() => setDialogOpen(true)}
          data-testid="engine-button">
          <span className="truncate">{engineLabel(engine, remoteName ? remoteModelLabel(remoteName) : undefined, t)}</span>
          <ChevronDown />
        </Button>
        <Link href={routeHref("/translate/models")} title={t.trModelSettings} aria-label={t.trModelSettings}
          className={buttonClasses("outline", "icon", "h-8 w-8")}>
          <Settings />
        </Link>
        <div className="flex-1" />
        {translating ? (
          <>
            <Button size="sm" disabled>
              <Loader2 className="animate-spin" />
              {t.trTranslating}
            </Button>
            <Button size="sm" variant="outline" onClick={cancel}>{t.comCancel}</Button>
          </>
        ) : (
          <>
            <Button size="sm" disabled={blankInput} onClick={() => void translate()} data-testid="translate-button">{t.trTranslate}</Button>
            <span className="text-xs text-muted-foreground">{t.trShortcutHint}</span>
          </>
        )}
      </div>
      {modelMissing && (
        <div data-testid="model-missing" className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900">
          <div className="font-medium">{t.trModelMissingTitle}</div>
          <div>
            {t.trModelMissingPre}
            <Link href={routeHref("/settings")} className="underline">{t.trModelMissingLink}</Link>
            {t.trModelMissingPost}
          </div>
        </div>
      )}
      <div className="grid min-h-0 flex-1 grid-cols-1 gap-3 lg:grid-cols-2">
        <section data-testid="source-pane" className="flex min-w-0 flex-col rounded-lg border">
          <div className="flex flex-wrap items-center gap-2 border-b px-3 py-1.5 text-xs text-muted-foreground">
            <span>{srcLabel}</span>
            <span>{fill(t.trCharCount, { count: input.length })}</span>
            <div className="flex-1" />
            {speakButton("source", blankInput)}
          </div>
          <textarea value={input} placeholder={t.trInputPlaceholder} aria-label={t.trInputPlaceholder}
            onChange={(e) => translateActions.setInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void translate();
              }
            }}
            className="min-h-[160px] flex-1 resize-none bg-transparent p-3 text-sm outline-none" />
        </section>
        <section data-testid="target-pane" className="flex min-w-0 flex-col rounded-lg border">
          <div className="flex flex-wrap items-center gap-2 border-b px-3 py-1.5 text-xs text-muted-foreground">
            <span>{tgtLabel}</span>
            <div className="flex-1" />
            {speakButton("target", outputEmpty)}
            <Button variant="ghost" size="sm" disabled={outputEmpty} onClick={() => void copy()}>
              {copied ? <Check /> : <Copy />}
              {copied ? t.comCopied : t.comCopy}
            </Button>
          </div>
          <TranslationOutput translating={translating} translatingText={t.trTranslating} placeholder={t.trOutputPlaceholder} />
        </section>
      </div>
      {clip && (
        <ClipPlayerBar clip={clip} downloadText={t.comDownload} savingText={t.trTtsSaving} savedTemplate={t.trTtsSaved}
          failedTitle={t.trTtsFailed} />
      )}
      <TranslationEngineDialog open={dialogOpen} onOpenChange={setDialogOpen}
        value={{ engine, remoteModel: remote.value }} onChoose={choose} />
    </div>
  );
}

function TranslationOutput({ translating, translatingText, placeholder }: { translating: boolean; translatingText: string; placeholder: string }) {
  const output = useStore(translateStore, (s) => s.output);
  return (
    <div data-testid="output" className="min-h-[160px] flex-1 whitespace-pre-wrap break-words p-3 text-sm">
      {output !== "" ? <StreamedText text={output} /> : translating ? (
        <span className="inline-flex items-center gap-2 text-muted-foreground"><Loader2 className="h-4 w-4 animate-spin" />{translatingText}</span>
      ) : (
        <span className="text-muted-foreground">{placeholder}</span>
      )}
    </div>
  );
}
