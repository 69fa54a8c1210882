"use client";

// The welcome dialog's code and its start-up reads wait until the first view is on screen. A
// page's request to open it is heard from the start, so one made before then is not lost.
import { lazy, Suspense, useEffect, useState } from "react";
import { useAfterFirstPaint } from "@/lib/frame/first-paint";
import { OPEN_WELCOME_EVENT } from "@/lib/welcome";

const WelcomeDialog = lazy(() => import("./WelcomeDialog").then((m) => ({ default: m.WelcomeDialog })));

export function WelcomeDialogHost() {
  const painted = useAfterFirstPaint();
  const [openRequests, setOpenRequests] = useState(0);
  useEffect(() => {
    const request = () => setOpenRequests((n) => n + 1);
    window.addEventListener(OPEN_WELCOME_EVENT, request);
    return () => window.removeEventListener(OPEN_WELCOME_EVENT, request);
  }, []);
  if (!painted && openRequests === 0) return null;
  return (
    <Suspense fallback={null}>
      <WelcomeDialog openRequests={openRequests} />
    </Suspense>
  );
}
