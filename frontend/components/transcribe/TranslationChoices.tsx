"use client";

// The live translation target and engine choices shared by the control column and the setup dialog.
import { set_translation_engine, set_translation_target_lang } from "@/lib/bridge";
import { languageStore, type Texts } from "@/lib/i18n";
import { recordingActions as a, recordingStore } from "@/lib/recording/store";
import { persistRemoteChoice } from "@/lib/remote-models";
import { defaultTranslationTarget, translationLanguageName, translationLanguagesFor } from "@/lib/translation";

export function targetLabel(code: string, t: Texts): string {
  if (code === "en") return t.recTranslateToEn;
  if (code === "zh") return t.recTranslateToZh;
  return translationLanguageName(code, t);
}

export function chooseTarget(code: string): void {
  const previous = recordingStore.getState().translateTargetLang;
  a.setTranslateTargetLang(code);
  set_translation_target_lang(code).catch(() => a.setTranslateTargetLang(previous));
}

/** Keeps the target among the engine's languages, else the interface language's default. */
export function repairTarget(engine: string): void {
  if (translationLanguagesFor(engine).includes(recordingStore.getState().translateTargetLang)) return;
  const target = defaultTranslationTarget(languageStore.getState().language);
  a.setTranslateTargetLang(target);
  set_translation_target_lang(target).catch(() => {});
}

export function chooseEngine(engine: string): void {
  const previous = recordingStore.getState().translationEngine;
  a.setTranslationEngine(engine);
  set_translation_engine(engine).catch(() => a.setTranslationEngine(previous));
  repairTarget(engine);
}

/** An engine select value: "remote:<id>" chooses a remote model (and the remote engine). */
export function chooseEngineValue(value: string): void {
  if (value.startsWith("remote:")) {
    persistRemoteChoice("translate", value.slice(7)).catch(() => {});
    if (recordingStore.getState().translationEngine !== "remote") chooseEngine("remote");
  } else chooseEngine(value);
}
