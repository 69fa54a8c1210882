import { invoke, opt } from "./core";

export function tts_synthesize<T = unknown>(
  text: string,
  voice?: string | null,
  model?: string | null,
  instructions?: string | null,
  language?: string | null,
): Promise<T> {
  return invoke("tts_synthesize", {
    text,
    voice: opt(voice),
    model: opt(model),
    instructions: opt(instructions),
    language: opt(language),
  });
}

/** `lang`: the interface language, in which the save dialog names its filter. */
export function save_tts_audio<T = unknown>(audioBase64: string, suggestedName: string, mime: string, lang?: string | null): Promise<T> {
  return invoke("save_tts_audio", { audioBase64, suggestedName, mime, lang: opt(lang) });
}
