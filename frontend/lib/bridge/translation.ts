import { invoke, opt } from "./core";

export function translate_text<T = unknown>(
  text: string,
  direction: string,
  target?: string | null,
  requestId?: string | null,
): Promise<T> {
  return invoke("translate_text", { text, direction, target: opt(target), requestId: opt(requestId) });
}

export function cancel_translate_text<T = unknown>(requestId: string): Promise<T> {
  return invoke("cancel_translate_text", { requestId });
}

export function set_translation_enabled<T = unknown>(enabled: boolean): Promise<T> {
  return invoke("set_translation_enabled", { enabled });
}

export function get_translation_enabled<T = unknown>(): Promise<T> {
  return invoke("get_translation_enabled");
}

export function set_translation_target_lang<T = unknown>(lang: string): Promise<T> {
  return invoke("set_translation_target_lang", { lang });
}

export function get_translation_target_lang<T = unknown>(): Promise<T> {
  return invoke("get_translation_target_lang");
}

export function set_translation_home_lang<T = unknown>(lang: string): Promise<T> {
  return invoke("set_translation_home_lang", { lang });
}

export function set_translation_engine<T = unknown>(engine: string): Promise<T> {
  return invoke("set_translation_engine", { engine });
}

export function get_translation_engine<T = unknown>(): Promise<T> {
  return invoke("get_translation_engine");
}
