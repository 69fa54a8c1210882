"use client";

import { usePathname } from "next/navigation";
import { Clock, FileText, Languages, Settings, User, Volume2, type LucideIcon } from "lucide-react";
import { useT, type TextKey } from "@/lib/i18n";
import { NAV_ENTRIES, currentRoute, routeHref } from "@/lib/routes";
import { IntentLink } from "./IntentLink";

const ICONS: Record<string, LucideIcon> = {
  "/": FileText,
  "/history": Clock,
  "/translate": Languages,
  "/tts": Volume2,
  "/settings": Settings,
  "/account": User,
};

export function NavLinks() {
  const t = useT();
  const current = currentRoute(usePathname() ?? "/");
  return (
    <nav data-ql-drag-region className="flex items-center gap-1">
      {NAV_ENTRIES.map((entry) => {
        const Icon = ICONS[entry.route];
        const active = entry.route === current;
        return (
          <IntentLink
            key={entry.route}
            href={routeHref(entry.route)}
            aria-current={active ? "page" : undefined}
            className={`inline-flex h-8 items-center gap-1.5 rounded-lg px-2.5 text-xs font-medium ${
              active ? "bg-secondary text-foreground" : "text-muted-foreground hover:bg-accent"
            }`}
          >
            <Icon className="h-3.5 w-3.5" aria-hidden="true" />
            {t[entry.labelKey as TextKey]}
          </IntentLink>
        );
      })}
    </nav>
  );
}
