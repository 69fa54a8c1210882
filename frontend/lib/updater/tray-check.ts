// The tray's "Check for Updates" dispatches this DOM event in the main window: the frame
// brings up the about tab, whose update row runs the check.
export const TRAY_CHECK_EVENT = "check-updates-from-tray";

let asked = false;
const rows = new Set<() => void>();

/** The frame's part: remembers the request, shows the about tab and tells a shown update row. */
export function listenForTrayCheck(show: () => void): () => void {
  const on = () => {
    asked = true;
    show();
    for (const take of rows) take();
  };
  window.addEventListener(TRAY_CHECK_EVENT, on);
  return () => window.removeEventListener(TRAY_CHECK_EVENT, on);
}

/**
 * The update row's part: `check` runs for a request made before the row was shown and for
 * each later one, once per request.
 */
export function onTrayCheck(check: () => void): () => void {
  const take = () => {
    if (!asked) return;
    asked = false;
    check();
  };
  take();
  rows.add(take);
  return () => {
    rows.delete(take);
  };
}
