"use client";

import { Languages } from "lucide-react";
import { fill, useLanguage, useT } from "@/lib/i18n";
import { languageDisplayName, orderLanguageCodes } from "@/lib/speech-models";
import { cn } from "@/lib/ui/cn";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";

export function RecognitionLanguagePicker({ value, onChange, supported, disabled = false, showSupported = true, className }: {
  value: string;
  onChange(v: string): void;
  supported: string[];
  disabled?: boolean;
  showSupported?: boolean;
  className?: string;
}) {
  const t = useT();
  const lang = useLanguage();
  const codes = orderLanguageCodes(supported);
  const off = disabled || codes.length === 0;
  return (
    <div className={cn("flex flex-col gap-1", className)}>
      <div className="flex items-center gap-2 text-sm">
        <Languages className="h-4 w-4" />
        <span>{t.recRecogLang}</span>
        <Select value={value || "auto"} onValueChange={onChange} disabled={off}>
          <SelectTrigger className="w-auto min-w-[130px]" title={off ? t.recLangAutoOnly : undefined}><SelectValue /></SelectTrigger>
          <SelectContent>
            <SelectItem value="auto">{t.recLangAuto}</SelectItem>
            {codes.map((c) => <SelectItem key={c} value={c}>{languageDisplayName(c, lang)}</SelectItem>)}
          </SelectContent>
        </Select>
      </div>
      {showSupported && (
        <p className="text-xs text-muted-foreground">
          {codes.length === 0 ? t.recLangAutoOnly : fill(t.recLangSupported, { list: codes.map((c) => languageDisplayName(c, lang)).join(" / ") })}
        </p>
      )}
    </div>
  );
}
