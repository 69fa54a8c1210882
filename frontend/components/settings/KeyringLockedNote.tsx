"use client";

import { Lock } from "lucide-react";
import { useEffect, useState } from "react";
import { anyKeyLocked } from "@/lib/credentials";
import { useT } from "@/lib/i18n";

/** Says the keyring is locked when it holds any of `keys` locked away; nothing otherwise. */
export function KeyringLockedNote({ keys }: { keys: readonly string[] }) {
  const t = useT();
  const [locked, setLocked] = useState(false);
  const watched = keys.join("\n");

  useEffect(() => {
    let live = true;
    void anyKeyLocked(watched.split("\n")).then((v) => { if (live) setLocked(v); });
    return () => { live = false; };
  }, [watched]);

  if (!locked) return null;
  return (
    <p role="status" data-testid="keyring-locked" className="flex items-start gap-1.5 text-xs text-amber-700">
      <Lock className="mt-0.5 size-3.5 shrink-0" aria-hidden />
      <span>{t.setKeyringLocked}</span>
    </p>
  );
}
