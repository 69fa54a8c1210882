"use client";

import { Bell } from "lucide-react";
import { useEffect, useState } from "react";
import { useT } from "@/lib/i18n";
import { isWelcomeDisabled, OPEN_WELCOME_EVENT, setWelcomeDisabled } from "@/lib/welcome";
import { Button } from "@/lib/ui/button";
import { Checkbox } from "@/lib/ui/checkbox";

export function WelcomeSwitch() {
  const t = useT();
  const [disabled, setDisabled] = useState(false);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    void isWelcomeDisabled().then(setDisabled).finally(() => setLoading(false));
  }, []);

  return (
    <div className="flex items-center gap-2 text-sm">
      <span className="text-muted-foreground">{t.setWelcomeDialog}</span>
      <label className="flex items-center gap-1.5">
        <Checkbox
          checked={disabled}
          disabled={loading}
          aria-label={t.welDontShowAgain}
          onCheckedChange={(v) => {
            const next = v === true;
            setDisabled(next);
            void setWelcomeDisabled(next);
          }}
        />
        {t.welDontShowAgain}
      </label>
      <Button size="sm" variant="outline" className="h-7" onClick={() => window.dispatchEvent(new Event(OPEN_WELCOME_EVENT))}>
        <Bell />
        {t.setReshowWelcome}
      </Button>
    </div>
  );
}
