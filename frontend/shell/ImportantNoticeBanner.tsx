"use client";

import { Megaphone } from "lucide-react";
import { useEffect, useState } from "react";
import { fetch_important_notice, hasShell } from "@/lib/bridge";
import { pickLang, useLanguage, useT } from "@/lib/i18n";
import { safeStorage } from "@/lib/store";
import { nextNotice, NOTICE_DISMISSED_KEY, noticeDismissKey, type ImportantNotice } from "@/lib/updater/notices";
import { StripClose } from "./ConfirmNeverDialog";

const REFRESH_MS = 60_000;

export function ImportantNoticeBanner() {
  const t = useT();
  const lang = useLanguage();
  const [dismissed, setDismissed] = useState("");
  const [notice, setNotice] = useState<ImportantNotice | null>(null);

  useEffect(() => setDismissed(safeStorage.get(NOTICE_DISMISSED_KEY) ?? ""), []);

  useEffect(() => {
    if (!hasShell()) return;
    const fetchNotice = () => {
      void fetch_important_notice<ImportantNotice>(lang).then((n) => setNotice(nextNotice(n)), () => {});
    };
    fetchNotice();
    const timer = setInterval(fetchNotice, REFRESH_MS);
    return () => clearInterval(timer);
  }, [lang]);

  if (!notice) return null;
  const text = pickLang(String(notice.text), lang);
  const key = noticeDismissKey(notice);
  if (text === "" || key === dismissed) return null;
  const close = () => {
    safeStorage.set(NOTICE_DISMISSED_KEY, key);
    setDismissed(key);
  };
  return (
    <div className="flex shrink-0 items-start gap-3 bg-amber-100 px-4 py-1.5 text-xs text-amber-900" data-testid="important-notice">
      <Megaphone className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
      <p className="min-w-0 flex-1 whitespace-pre-line break-words">
        <span className="font-medium">{t.noticeLabel}</span>
        {" · "}
        {text}
      </p>
      <StripClose label={t.comClose} onClick={close} />
    </div>
  );
}
