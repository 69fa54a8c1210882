// The tray's "Start Recording" leaves this page-storage key and opens the start page, which
// starts the recording once it has chosen its model.
export const TRAY_START_KEY = "autoStartRecording";

/** True once per tray start: the key is taken, so a reload does not start a second recording. */
export function takeTrayStart(): boolean {
  try {
    if (sessionStorage.getItem(TRAY_START_KEY) !== "true") return false;
    sessionStorage.removeItem(TRAY_START_KEY);
    return true;
  } catch {
    return false;
  }
}
