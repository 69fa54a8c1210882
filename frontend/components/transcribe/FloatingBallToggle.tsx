"use client";

import { useEffect, useState } from "react";
import { get_floating_ball_state, on_floating_ball_state, toggle_floating_ball } from "@/lib/bridge";
import { Subscriptions } from "@/lib/frame/subscriptions";
import { useT } from "@/lib/i18n";
import { Button } from "@/lib/ui/button";

export function FloatingBallToggle() {
  const t = useT();
  const [visible, setVisible] = useState(true);
  useEffect(() => {
    const subs = new Subscriptions();
    get_floating_ball_state<boolean>().then((v) => setVisible(v === true), () => {});
    void subs.add(on_floating_ball_state<{ visible?: boolean }>((p) => setVisible(p?.visible === true)));
    return () => subs.close();
  }, []);
  return (
    <Button variant="ghost" size="sm" title={visible ? t.floatingBallHide : t.floatingBallShow}
      onClick={() => toggle_floating_ball<boolean>().then((v) => setVisible(v === true), () => {})}>
      <span className={`h-2.5 w-2.5 rounded-full ${visible ? "bg-primary" : "border border-muted-foreground"}`} />
      {t.floatingBall}
    </Button>
  );
}
