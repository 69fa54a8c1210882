"use client";

import { useEffect, useMemo, useState } from "react";
import { fetch_remote_messages, hasShell } from "@/lib/bridge";
import { pickLang, useLanguage, useT } from "@/lib/i18n";
import { announcementKind, tickerItems, type Announcement } from "@/lib/updater/notices";
import { StripClose } from "./ConfirmNeverDialog";

const ROTATE_MS = 5_000;
const TONES = { green: "text-emerald-600", amber: "text-amber-600", blue: "text-blue-600" } as const;

/** The left part of the status bar: the maker's footer announcements, one at a time. */
export function AnnouncementTicker() {
  const t = useT();
  const lang = useLanguage();
  const [list, setList] = useState<Announcement[]>([]);
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const [position, setPosition] = useState(0);

  useEffect(() => {
    if (!hasShell()) return;
    void fetch_remote_messages<{ announcements?: Announcement[] }>(lang).then((m) => {
      setList(Array.isArray(m?.announcements) ? m.announcements : []);
    }, () => {});
  }, [lang]);

  const items = useMemo(() => tickerItems(list, closed), [list, closed]);
  const count = items.length;
  useEffect(() => {
    if (count < 2) return;
    const timer = setInterval(() => setPosition((p) => (p + 1) % count), ROTATE_MS);
    return () => clearInterval(timer);
  }, [count]);

  const item = count === 0 ? null : items[count < 2 ? 0 : Math.min(position, count - 1)];
  return (
    <div className="flex min-w-0 flex-1 items-center gap-1 text-[10px] text-muted-foreground" data-testid="announcement-ticker">
      {item ? (
        <>
          <span className="min-w-0 truncate">
            <span className={`font-medium ${TONES[announcementKind(item.type).tone]}`}>[{t[announcementKind(item.type).key]}]</span>{" "}
            <span className="font-medium">{pickLang(String(item.title ?? ""), lang)}</span>
            {item.body ? ` · ${pickLang(String(item.body), lang)}` : ""}
          </span>
          <StripClose label={t.comClose} onClick={() => setClosed((c) => new Set([...c, String(item.id)]))} />
        </>
      ) : null}
    </div>
  );
}
