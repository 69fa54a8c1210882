// The main window's routes and the navigation entries of the title bar.

export interface NavEntry {
  route: string;
  labelKey: string;
  label: string;
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  { route: "/", labelKey: "navTranscribe", label: "Transcribe" },
  { route: "/history", labelKey: "navHistory", label: "History" },
  { route: "/translate", labelKey: "navTranslate", label: "Translate" },
  { route: "/tts", labelKey: "navTts", label: "Speech" },
  { route: "/settings", labelKey: "navSettings", label: "Settings" },
  { route: "/account", labelKey: "navAccount", label: "Account" },
];

/** The address path with one trailing "/" removed, and "/" when nothing is left. */
export function currentRoute(pathname: string): string {
  // The window opens a page by its file ("/index.html"): the same route as "/", or the page
  // would disagree with its own prerendered navigation and keep its highlight.
  const page = pathname.endsWith("/index.html") ? pathname.slice(0, -"index.html".length) : pathname;
  const trimmed = page.endsWith("/") ? page.slice(0, -1) : page;
  return trimmed === "" ? "/" : trimmed;
}

/** Every route address of the static export ends with "/". */
export function routeHref(route: string): string {
  return route === "/" ? "/" : `${route}/`;
}
