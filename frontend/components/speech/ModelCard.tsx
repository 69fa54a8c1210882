"use client";

import { Check } from "lucide-react";
import { useState } from "react";
import { pickLang, useLanguage, useT, type Texts } from "@/lib/i18n";
import { Badge, type BadgeVariant } from "@/lib/ui/badge";
import { cn } from "@/lib/ui/cn";

export type BadgeTone = "local" | "remote" | "streaming" | "batch" | "recommended";
const TONE_STYLE: Record<BadgeTone, BadgeVariant> = { local: "success", remote: "secondary", streaming: "default", batch: "outline", recommended: "warning" };

export interface ModelCardProps {
  title: string;
  description?: string;
  badges?: { text: string; tone: BadgeTone }[];
  tags?: string[];
  languages?: string;
  priceLabel?: string;
  collapsibleLanguages?: boolean;
  active?: boolean;
  disabled?: boolean;
  onClick?: () => void;
}

const stripBrackets = (s: string) => s.replace(/[【】[\]]/g, "");
const isRecommendTag = (s: string) => ["推荐", "recommended"].includes(stripBrackets(s).replace(/\s+/g, "").toLowerCase());

/** How a remote tag shows: its language part, the recommended word, at most 14 characters. */
export function tagText(tag: string, lang: string, t: Texts): { text: string; title?: string } {
  let text = tag.trim();
  let title: string | undefined;
  if (text.includes("|")) {
    title = text;
    text = pickLang(text, lang);
  }
  if (isRecommendTag(text)) text = stripBrackets(t.recRecommended).trim();
  const chars = Array.from(text);
  if (chars.length > 14) text = `${chars.slice(0, 14).join("")}…`;
  return { text, title };
}

export function ModelCard(p: ModelCardProps) {
  const t = useT();
  const lang = useLanguage();
  const [expanded, setExpanded] = useState(false);
  const tags = (p.tags ?? []).slice(0, 4).map((tag) => tagText(tag, lang, t));
  const recommended = p.badges?.find((b) => b.tone === "recommended");
  const tagsSayRecommended = tags.some((x) => /推荐|recommended/i.test(stripBrackets(x.text)));
  const long = p.collapsibleLanguages === true && (p.languages ?? "").length > 28;
  return (
    <button type="button" aria-disabled={p.disabled} aria-pressed={p.active}
      onClick={() => !p.disabled && p.onClick?.()}
      className={cn(
        "relative w-full rounded-lg border p-3 text-left transition-colors",
        p.active ? "border-primary bg-primary/5 ring-1 ring-primary" : "border-border hover:border-primary/40",
        p.disabled && "cursor-not-allowed opacity-50",
      )}>
      {p.active && (
        <span className="absolute -right-1.5 -top-1.5 flex h-4 w-4 items-center justify-center rounded-full bg-primary text-white">
          <Check className="h-3 w-3" />
        </span>
      )}
      <div className="break-words text-sm font-semibold">{p.title}</div>
      <div className="mt-1 flex flex-wrap gap-1">
        {tags.length > 0 ? (
          <>
            {recommended && !tagsSayRecommended && <Badge variant="warning">{recommended.text.trim()}</Badge>}
            {tags.map((x, i) => <Badge key={i} variant="secondary" title={x.title}>{x.text}</Badge>)}
          </>
        ) : (
          p.badges?.map((b, i) => <Badge key={i} variant={TONE_STYLE[b.tone]}>{b.text}</Badge>)
        )}
      </div>
      {p.description && <div className="mt-1 text-[11px] text-muted-foreground">{p.description}</div>}
      {(p.languages || p.priceLabel) && (
        <div className="mt-1 flex items-center gap-2 text-[11px] text-muted-foreground">
          {p.languages && <span className={cn(long && !expanded && "truncate")} title={long ? p.languages : undefined}>{p.languages}</span>}
          {long && (
            <span role="button" tabIndex={0} className="shrink-0 text-primary underline"
              onClick={(e) => { e.stopPropagation(); setExpanded(!expanded); }}
              onKeyDown={(e) => { if (e.key === "Enter") { e.stopPropagation(); setExpanded(!expanded); } }}>
              {expanded ? t.recLangsCollapse : t.recLangsExpand}
            </span>
          )}
          {p.priceLabel && <span className="ml-auto shrink-0 tabular-nums">{p.priceLabel}</span>}
        </div>
      )}
    </button>
  );
}
