"use client";

import { Globe } from "lucide-react";
import { changeLanguage, LANGUAGES, useLanguage, useT, type Language } from "@/lib/i18n";
import { Select, SelectContent, SelectItem, SelectTrigger } from "@/lib/ui/select";

export function LanguageSelect() {
  const t = useT();
  const lang = useLanguage();
  const label = LANGUAGES.find((l) => l.code === lang)?.label ?? "English";
  return (
    <div className="flex items-center gap-2 text-sm">
      <span className="text-muted-foreground">{t.languageLabel}</span>
      <Select value={lang} onValueChange={(v) => changeLanguage(v as Language)}>
        <SelectTrigger className="h-8 w-auto gap-1.5" aria-label={t.languageLabel} data-testid="language-select">
          <Globe className="h-3.5 w-3.5" />
          <span>{label}</span>
        </SelectTrigger>
        <SelectContent className="w-40">
          {LANGUAGES.map((l) => <SelectItem key={l.code} value={l.code}>{l.label}</SelectItem>)}
        </SelectContent>
      </Select>
    </div>
  );
}
