// Recognition warnings with a text of their own; any other code shows the message it came with.
export type WarningTexts = Record<"reconnecting" | "reconnecting_long" | "upstream_stalled" | "consumer_gone", string>;

export function warningTextFor(texts: WarningTexts, code: string, message: string): string {
  return Object.prototype.hasOwnProperty.call(texts, code) ? texts[code as keyof WarningTexts] : message;
}
