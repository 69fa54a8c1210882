// The print summary page: fetches the pending print, lays it out and opens printing once.
import { fetchPending, startPrint, type PendingPrint } from "./fetch";
import { LOCALE_TAGS } from "@/lib/i18n/languages";
import { windowLanguage } from "../window-language";
import { localDate, PRINT_TEXTS } from "./texts";

interface Internals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

function internals(): Internals | null {
  return (window as unknown as { __QL_INTERNALS__?: Internals }).__QL_INTERNALS__ ?? null;
}

function invoke(cmd: string): Promise<unknown> {
  const shell = internals();
  return shell ? shell.invoke(cmd, {}) : Promise.reject(new Error("no shell"));
}

const language = windowLanguage();
const texts = PRINT_TEXTS[language];
document.documentElement.lang = LOCALE_TAGS[language];
document.title = texts.title;
const byId = (id: string) => document.getElementById(id)!;

function doPrint(): void {
  void startPrint(navigator.userAgent, () => invoke("print_window"), () => window.print());
}

function render(p: PendingPrint): void {
  byId("title").textContent = p.title;
  byId("meta").textContent = `${texts.meta} · ${localDate(new Date())}`;
  const content = byId("content");
  if (p.html) content.innerHTML = p.html;
  else {
    const para = document.createElement("p");
    para.className = "empty";
    para.textContent = texts.empty;
    content.replaceChildren(para);
  }
  if (p.title) document.title = p.title;
  setTimeout(doPrint, 400);
}

byId("print").textContent = texts.print;
byId("hint").textContent = texts.hint;
byId("print").addEventListener("click", doPrint);
void fetchPending(() => invoke("get_pending_summary_print"), (ms) => new Promise((r) => setTimeout(r, ms))).then((p) => {
  if (p) render(p);
});
