// Whether the page is shown. The window minimised, hidden in the tray or fully covered, the
// engine reports the page hidden; what only draws (meters, the live view's layout) then waits
// and catches up at once when the page is shown again. The data behind it keeps coming.
import { useCallback, useRef, useSyncExternalStore } from "react";
import type { Store } from "@/lib/store";

export interface PageVisibility {
  shown(): boolean;
  /** Calls `change` each time the page is shown or hidden; returns the function that ends it. */
  onChange(change: () => void): () => void;
}

export const documentVisibility: PageVisibility = {
  shown: () => typeof document === "undefined" || document.visibilityState !== "hidden",
  onChange(change) {
    if (typeof document === "undefined") return () => {};
    document.addEventListener("visibilitychange", change);
    return () => document.removeEventListener("visibilitychange", change);
  },
};

/**
 * Like useStore, but while the page is hidden it keeps the value it had and does not redraw;
 * shown again, it redraws once with the store as it is then.
 */
export function useShownStore<T, S>(store: Store<T>, select: (state: T) => S, visibility: PageVisibility = documentVisibility): S {
  const last = useRef<{ value: S } | null>(null);
  const subscribe = useCallback(
    (notify: () => void) => {
      const fromStore = store.subscribe(() => {
        if (visibility.shown()) notify();
      });
      const fromVisibility = visibility.onChange(notify);
      return () => {
        fromStore();
        fromVisibility();
      };
    },
    [store, visibility],
  );
  const snapshot = () => {
    if (last.current && !visibility.shown()) return last.current.value;
    const value = select(store.getState());
    last.current = { value };
    return value;
  };
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}
