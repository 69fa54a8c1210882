"use client";

import { useT } from "@/lib/i18n";
import { Button } from "./button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "./dialog";

/** A yes-or-no question in the interface language; the action runs only on the confirming button. */
export function ConfirmDialog({ open, title, message, confirmLabel, onCancel, onConfirm }: {
  open: boolean;
  title: string;
  message: string;
  confirmLabel: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const t = useT();
  return (
    <Dialog open={open} onOpenChange={(next) => { if (!next) onCancel(); }}>
      <DialogContent className="max-w-sm" hideClose data-testid="confirm-dialog">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription className="break-words">{message}</DialogDescription>
        </DialogHeader>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" size="sm" onClick={onCancel} data-testid="confirm-dialog-cancel">{t.comCancel}</Button>
          <Button variant="destructive" size="sm" onClick={onConfirm} data-testid="confirm-dialog-confirm">{confirmLabel}</Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
