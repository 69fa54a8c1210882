// Markdown to the HTML handed to the print window. The answer comes from a model and may carry
// markup meant to run: everything that can execute or navigate away is removed by DOMPurify,
// a tag filter on patterns alone lets crafted nestings through.
import DOMPurify from "dompurify";
import { marked } from "marked";

const FORBID_TAGS = ["script", "iframe", "object", "embed", "form", "link", "meta", "style", "base", "frame", "frameset"];
const SAFE_URL = /^(?:https?:|mailto:|#)/i;

export function markdownToHtml(markdown: string): string {
  return marked.parse(markdown, { gfm: true, breaks: true, async: false }) as string;
}

/** Needs a DOM (the page's window); returns HTML without scripts, handlers or unsafe links. */
export function sanitizeHtml(html: string, purifier: typeof DOMPurify = DOMPurify): string {
  purifier.removeAllHooks();
  purifier.addHook("afterSanitizeAttributes", (node) => {
    for (const name of ["href", "src", "xlink:href", "action", "formaction"]) {
      const value = node.getAttribute?.(name);
      if (value !== null && value !== undefined && !SAFE_URL.test(value.trim())) {
        if (name === "href") node.setAttribute(name, "#");
        else node.removeAttribute(name);
      }
    }
  });
  const clean = purifier.sanitize(html, {
    FORBID_TAGS,
    FORBID_ATTR: ["style"],
    USE_PROFILES: { html: true },
    ALLOW_DATA_ATTR: false,
  }) as unknown as string;
  purifier.removeAllHooks();
  return String(clean);
}

export function summaryPdfHtml(markdown: string): string {
  return sanitizeHtml(markdownToHtml(markdown));
}
