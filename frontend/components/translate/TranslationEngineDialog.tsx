"use client";

import { Settings } from "lucide-react";
import Link from "next/link";
import { useT } from "@/lib/i18n";
import { routeHref } from "@/lib/routes";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/lib/ui/dialog";
import { TranslationEngineChooser, type EngineChoice } from "./TranslationEngineChooser";

export function TranslationEngineDialog({ open, onOpenChange, value, onChoose }: {
  open: boolean;
  onOpenChange(open: boolean): void;
  value: EngineChoice;
  onChoose(choice: EngineChoice): void;
}) {
  const t = useT();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[80vh] max-w-2xl overflow-y-auto" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{t.trPickModel}</DialogTitle>
        </DialogHeader>
        {open && <TranslationEngineChooser value={value} onChange={onChoose} />}
        <Link href={routeHref("/translate/models")} onClick={() => onOpenChange(false)}
          className="inline-flex items-center gap-1.5 text-sm text-primary hover:underline">
          <Settings className="h-4 w-4" />
          {t.trMoreSettings}
        </Link>
      </DialogContent>
    </Dialog>
  );
}
