// Why a picked audio file cannot be imported, in the interface language. The native side's
// validation texts are fixed English; the ones a user can act on get a reason of their own.
import { errorText } from "@/lib/frame/subscriptions";
import { fill, type Texts } from "@/lib/i18n";

const NOT_AUDIO = ["Failed to probe audio format", "No audio track found in file", "No audio samples decoded from file", "Unknown sample rate"];

/** The reason part of a failed validation: a known cause in the interface language, else the native text. */
export function importFailureReason(t: Texts, native: string): string {
  if (native.startsWith("File is empty")) return t.histImportReasonEmpty;
  const format = /^Unsupported format: \.([^.\s]*)\./.exec(native);
  if (format) return format[1] ? fill(t.histImportReasonFormat, { ext: format[1] }) : t.histImportReasonNoExt;
  if (NOT_AUDIO.some((prefix) => native.startsWith(prefix))) return t.histImportReasonNotAudio;
  return native;
}

/** The toast of a failed selection: the reason when there is one, else the plain failure text. */
export function importSelectFailureText(t: Texts, error: unknown): string {
  const native = errorText(error).trim();
  if (!native) return t.histImportSelectFailed;
  return fill(t.histImportCannotUse, { reason: importFailureReason(t, native) });
}
