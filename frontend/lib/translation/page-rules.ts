// The translate pages' rules about the target language, the swap button and the engine label.
import { messagesWaiting, set_translation_engine, set_translation_target_lang } from "@/lib/bridge";
import type { Texts } from "@/lib/i18n";
import { languageStore } from "@/lib/i18n";
import { looksChinese } from "@/lib/tts/languages";
import { defaultTranslationTarget, translateActions, translateStore, translationLanguagesFor } from "./index";

/** How the translate pages ask for the remote translation models. */
export const TRANSLATE_CHOICE = { usage: "translate", excludeReasoning: true } as const;

/** The target to keep after the engine changes or the page opens: the given one when the engine offers it. */
export function targetFor(engine: string, target: string, interfaceLanguage: string): string {
  return translationLanguagesFor(engine).includes(target) ? target : defaultTranslationTarget(interfaceLanguage);
}

export function showSwap(input: string, target: string): boolean {
  if (input.trim() === "") return false;
  const chinese = looksChinese(input);
  return (target === "en" && chinese) || (target === "zh" && !chinese);
}

export function sourceLabel(input: string, t: Texts): string {
  if (input.trim() === "") return t.trAutoDetect;
  return looksChinese(input) ? t.trLangZh : t.trLangEn;
}

export function engineLabel(engine: string, remoteLabel: string | undefined, t: Texts): string {
  if (engine === "remote") return remoteLabel ?? t.trRemoteModel;
  if (engine === "opus") return `OPUS-MT${t.mdLocalSuffix}`;
  if (engine === "hymt2") return `Hy-MT2${t.mdLocalSuffix}`;
  return t.recEngineCustomApi;
}

/**
 * Shows the new engine at once and tells the native side; a refusal puts the previous engine
 * back silently. A target the new engine lacks becomes the default target right away.
 */
export function changeTranslationEngine(next: string, previous: string, show: (engine: string) => void): void {
  show(next);
  set_translation_engine(next).catch(() => show(previous));
  const target = translateStore.getState().targetLang;
  const kept = targetFor(next, target, languageStore.getState().language);
  if (kept !== target) {
    translateActions.setTargetLang(kept);
    set_translation_target_lang(kept).catch(() => {});
  }
}

// A frame that gathered this many deltas while more messages still wait to be taken in is part
// of a flood (a host catching up), not of a model typing: the text then shows at most every
// FLOOD_MS, so the page spends its time taking the deltas in rather than laying the text out.
export const FLOOD_DELTAS = 16;
export const FLOOD_MS = 100;

/**
 * Hands text deltas on at most once per animation frame: a render per token grows quadratically.
 * Whether more is still coming is asked of the bridge, which knows how many messages it holds
 * and has not handed on yet, so the end of a flood shows in the first frame after the page has
 * taken it in and a push costs no clock read.
 */
export function createFrameBatcher(
  flush: (text: string) => void,
  schedule: (run: () => void) => number = (run) => requestAnimationFrame(run),
  cancel: (handle: number) => void = (h) => cancelAnimationFrame(h),
  now: () => number = () => performance.now(),
  waiting: () => number = messagesWaiting,
) {
  let pending = "";
  let count = 0;
  let lastFlush = -Infinity;
  let handle: number | null = null;
  const run = () => {
    handle = null;
    const at = now();
    if (count >= FLOOD_DELTAS && at - lastFlush < FLOOD_MS && waiting() > 0) {
      handle = schedule(run);
      return;
    }
    const text = pending;
    pending = "";
    count = 0;
    lastFlush = at;
    flush(text);
  };
  return {
    push(delta: string): void {
      pending += delta;
      count++;
      if (handle === null) handle = schedule(run);
    },
    /** Drops what has not been shown yet. */
    reset(): void {
      pending = "";
      count = 0;
      if (handle !== null) cancel(handle);
      handle = null;
    },
  };
}
