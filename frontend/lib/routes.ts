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
  const trimmed = pathname.endsWith("/") ? pathname.slice(0, -1) : pathname;
  return trimmed === "" ? "/" : trimmed;
}

/** Every route address of the static export ends with "/". */
export function routeHref(route: string): string {
  return route === "/" ? "/" : `${route}/`;
}
