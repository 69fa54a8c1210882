// The desktop shell's own operations that the main window's pages use. Window-control
// failures are ignored by the callers, not here: the bridge never swallows errors.

import { invoke, listenPayload, type Args, type Unlisten } from "./core";

export function window_minimize(): Promise<void> {
  return invoke("plugin:window|minimize");
}

export function window_toggle_maximize(): Promise<void> {
  return invoke("plugin:window|toggle_maximize");
}

export function window_close(): Promise<void> {
  return invoke("plugin:window|close");
}

/**
 * Inline in every page's head: until the page's own code has taken the window buttons over
 * (it sets `__qlWindowButtons`), a press on the close button closes the window from here. The
 * static page is drawn before its code has run, and a press in that time did nothing.
 * The press is kept from the page, so one press never closes twice.
 */
export const EARLY_WINDOW_CLOSE_SCRIPT =
  'window.addEventListener("click",function(e){if(window.__qlWindowButtons)return;' +
  'var b=e.target&&e.target.closest?e.target.closest("[data-ql-window-close]"):null;' +
  'var q=window.__QL_INTERNALS__;if(!b||!q)return;e.stopPropagation();e.preventDefault();' +
  'Promise.resolve(q.invoke("plugin:window|close",{})).catch(function(){});},true);';

export function window_is_maximized(): Promise<boolean> {
  return invoke("plugin:window|is_maximized");
}

export function window_start_dragging(): Promise<void> {
  return invoke("plugin:window|start_dragging");
}

/** The shell's event for a resize of the calling window. */
export const WINDOW_RESIZED_EVENT = "ql://resize";

export function on_window_resized(callback: () => void): Promise<Unlisten> {
  return listenPayload(WINDOW_RESIZED_EVENT, () => callback());
}

export function app_version(): Promise<string> {
  return invoke("plugin:app|version");
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** The shell's open dialog: null when nothing was chosen, a list when several files may be. */
export function dialog_open(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options: options as Args });
}

/** Opens an address in the system browser. */
export function shell_open(path: string): Promise<void> {
  return invoke("plugin:shell|open", { path });
}
