"use client";

import { useRouter } from "next/navigation";
import { useEffect, useReducer, useRef } from "react";
import { routeHref } from "@/lib/routes";
import { toast } from "@/lib/ui/toaster";
import { useStore } from "@/lib/store";
import { Recorder, type StartOptions } from "./recorder";
import { recordingStore } from "./store";

/** The recording lifecycle for the Transcribe page; lives as long as the page view. */
export function useRecorder() {
  const router = useRouter();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const recorder = useRef<Recorder | null>(null);
  if (recorder.current === null) {
    recorder.current = new Recorder({ navigate: (route) => router.push(routeHref(route)), toast, onChange: redraw });
  }
  useEffect(() => {
    const r = recorder.current!;
    void r.attach();
    return () => r.detach();
  }, []);
  const isRecording = useStore(recordingStore, (s) => s.isRecording);
  const isPaused = useStore(recordingStore, (s) => s.isPaused);
  const isProcessing = useStore(recordingStore, (s) => s.isProcessing);
  const r = recorder.current;
  return {
    isRecording,
    isPaused,
    isProcessing,
    shutdownProgress: r.shutdownProgress,
    startRecording: (options: StartOptions) => r.start(options),
    stopRecording: () => r.stop(),
    togglePause: () => r.togglePause(),
  };
}
