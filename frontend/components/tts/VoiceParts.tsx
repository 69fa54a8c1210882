"use client";

import { Loader2, Star } from "lucide-react";
import { asideOf, fill, useLanguage, useT } from "@/lib/i18n";
import { ttsDemoLabel } from "@/lib/tts/voices";
import { ttsLanguageName } from "@/lib/tts/languages";
import { Button } from "@/lib/ui/button";
import { cn } from "@/lib/ui/cn";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/lib/ui/select";

export function SpokenLanguageSelect({ value, options, onChange, disabled }: { value: string; options: readonly string[]; onChange(v: string): void; disabled?: boolean }) {
  const t = useT();
  const lang = useLanguage();
  return (
    <label className="flex flex-wrap items-center gap-2 text-sm">
      <span>{t.ttsSpokenLangLabel}</span>
      <Select value={value} onValueChange={onChange} disabled={disabled}>
        <SelectTrigger className="h-8 w-56" aria-label={t.ttsSpokenLangLabel}>
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {options.map((code) => <SelectItem key={code} value={code}>{`${ttsLanguageName(code)}${asideOf(lang, code)}`}</SelectItem>)}
        </SelectContent>
      </Select>
    </label>
  );
}

/** One voice of a grid: highlighted when chosen, a star when it is the language's default. */
export function VoiceButton({ id, title, lines, selected, isDefault, disabled, onSelect }: {
  id: string;
  title: string;
  lines: string[];
  selected: boolean;
  isDefault: boolean;
  disabled: boolean;
  onSelect(): void;
}) {
  return (
    <button type="button" data-testid={`voice-${id}`} aria-pressed={selected} disabled={disabled} onClick={onSelect}
      className={cn(
        "min-w-0 rounded-md border px-2 py-1.5 text-left text-xs transition-colors disabled:cursor-not-allowed disabled:opacity-50",
        "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring",
        selected ? "border-primary bg-primary/10 ring-1 ring-primary" : "hover:border-primary/40",
      )}>
      <div className="flex items-center gap-1 font-medium">
        <span className="truncate">{title}</span>
        {isDefault && <Star className="h-3 w-3 shrink-0 fill-amber-400 text-amber-500" aria-label="default" />}
      </div>
      {lines.map((l) => l && <div key={l} className="truncate text-muted-foreground">{l}</div>)}
    </button>
  );
}

/** The current default line of a language and the button that makes the chosen voice its default. */
export function DefaultVoiceLine({ lang, current, canSet, onSet }: { lang: string; current: string; canSet: boolean; onSet(): void }) {
  const t = useT();
  const name = ttsLanguageName(lang);
  return (
    <div className="flex flex-wrap items-center gap-2 text-xs">
      <span data-testid="current-default">{`${fill(t.ttsCurrentDefaultFor, { lang: name })} ${current || t.ttsNotSet}`}</span>
      <Button variant="outline" size="sm" title={t.ttsSetAsDefault} disabled={!canSet} onClick={onSet}>
        <Star />
        {fill(t.ttsSetDefaultForLang, { lang: name })}
      </Button>
    </div>
  );
}

/** The text to speak, the demo filler and the Generate button, with Cancel while it runs. */
export function SpeakText({ value, onChange, busy, running, onGenerate, onCancel }: {
  value: string; onChange(v: string): void; busy: boolean; running: boolean; onGenerate(): void; onCancel(): void;
}) {
  const t = useT();
  return (
    <div className="space-y-2">
      <textarea value={value} onChange={(e) => onChange(e.target.value)} disabled={busy} placeholder={t.ttsTextPlaceholder}
        aria-label={t.ttsTextPlaceholder}
        className="min-h-[96px] w-full rounded-md border bg-transparent p-2 text-sm outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:opacity-50" />
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="ghost" size="sm" disabled={busy} onClick={() => onChange(t.ttsDemoText)}>{ttsDemoLabel(t.ttsDemoText)}</Button>
        <div className="flex-1" />
        <Button size="sm" disabled={busy || value.trim() === ""} onClick={onGenerate}>
          {running && <Loader2 className="animate-spin" />}
          {running ? t.ttsGenerating : t.ttsGenerate}
        </Button>
        {running && <Button size="sm" variant="outline" onClick={onCancel}>{t.comCancel}</Button>}
      </div>
    </div>
  );
}
