// The translate pages' rules about the target language, the swap button and the engine label.
import { set_translation_engine, set_translation_target_lang } from "@/lib/bridge";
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

// A frame that gathered this many deltas while more are still waiting to be taken in is part of
// a flood (a host catching up), not of a model typing: the text then shows at most every
// FLOOD_MS, so the page spends its time taking the deltas in rather than laying the text out.
export const FLOOD_DELTAS = 16;
export const FLOOD_MS = 100;

// Runs `run` after the tasks already queued, the message deliveries among them.
function afterQueuedTasks(): (run: () => void) => void {
  let channel: MessageChannel | null = null;
  let next: () => void = () => {};
  return (run) => {
    next = run;
    if (channel === null) {
      channel = new MessageChannel();
      channel.port1.onmessage = () => next();
    }
    channel.port2.postMessage(0);
  };
}

/**
 * Hands text deltas on at most once per animation frame: a render per token grows quadratically.
 * Whether deltas still wait is learnt from a task queued behind them, so a push costs no clock
 * read and the end of a flood shows in the first frame after the page has taken it in. Deltas
 * of the task that queues the check are taken in by the time it runs (`afterTask` runs at that
 * task's end), so they count as seen.
 */
export function createFrameBatcher(
  flush: (text: string) => void,
  schedule: (run: () => void) => number = (run) => requestAnimationFrame(run),
  cancel: (handle: number) => void = (h) => cancelAnimationFrame(h),
  now: () => number = () => performance.now(),
  afterQueued: (run: () => void) => void = afterQueuedTasks(),
  afterTask: (run: () => void) => void = queueMicrotask,
) {
  let pending = "";
  let count = 0;
  let pushes = 0;
  let seen = 0;
  let behind = false;  // pushes came since the last check that found none
  let lastFlush = -Infinity;
  let handle: number | null = null;
  const check = () => {
    if (pushes === seen) {
      behind = false;
      return;
    }
    seen = pushes;
    afterQueued(check);
  };
  const run = () => {
    handle = null;
    const at = now();
    if (count >= FLOOD_DELTAS && behind && at - lastFlush < FLOOD_MS) {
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
      pushes++;
      if (!behind) {
        behind = true;
        seen = pushes;
        afterQueued(check);
        afterTask(() => {
          seen = pushes;
        });
      }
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
