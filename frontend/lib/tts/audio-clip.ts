// The last synthesised audio of a page: one object URL at a time, revoked when replaced or when
// the page goes, so long sessions do not keep every clip's bytes alive.
"use client";

import { useCallback, useEffect, useRef, useState } from "react";

export interface AudioClip {
  url: string;
  base64: string;
  mime: string;
  label: string;
  fileName: string;
}

export function base64ToBytes(base64: string): Uint8Array {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Holds one object URL; each replacement revokes the one before. */
export function createClipUrls(make: (blob: Blob) => string = (b) => URL.createObjectURL(b), revoke: (url: string) => void = (u) => URL.revokeObjectURL(u)) {
  let current: string | null = null;
  return {
    replace(bytes: Uint8Array, mime: string): string {
      const url = make(new Blob([bytes as BlobPart], { type: mime }));
      if (current !== null) revoke(current);
      current = url;
      return url;
    },
    dispose(): void {
      if (current !== null) revoke(current);
      current = null;
    },
  };
}

export function useAudioClip() {
  const [clip, setClip] = useState<AudioClip | null>(null);
  const urls = useRef<ReturnType<typeof createClipUrls> | null>(null);
  useEffect(() => {
    urls.current = createClipUrls();
    return () => urls.current?.dispose();
  }, []);
  const show = useCallback((c: Omit<AudioClip, "url">) => {
    const bytes = base64ToBytes(c.base64);
    urls.current ??= createClipUrls();
    setClip({ ...c, url: urls.current.replace(bytes, c.mime) });
  }, []);
  return { clip, show };
}

/** The length in seconds of a PCM WAV file from its header, or null for anything else. */
export function wavDurationSeconds(bytes: Uint8Array): number | null {
  if (bytes.length < 12) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (tag(0) !== "RIFF" || tag(8) !== "WAVE") return null;
  let byteRate = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    if (id === "fmt " && at + 16 <= bytes.length) byteRate = view.getUint32(at + 16, true);
    if (id === "data") {
      if (!(byteRate > 0)) return null;
      // A streamed file may carry a placeholder size: the bytes that are there count.
      const length = Math.min(size, bytes.length - (at + 8));
      return length / byteRate;
    }
    at += 8 + size + (size % 2);
  }
  return null;
}

/**
 * The clip's length in seconds: from the WAV header, else by decoding it once, since a web view
 * playing a blob may not know the length ("--:--") until the end.
 */
export async function clipDurationSeconds(bytes: Uint8Array): Promise<number | null> {
  const wav = wavDurationSeconds(bytes);
  if (wav !== null) return wav;
  if (typeof OfflineAudioContext === "undefined") return null;
  try {
    const buffer = await new OfflineAudioContext(1, 1, 44100).decodeAudioData(bytes.slice().buffer as ArrayBuffer);
    return buffer.duration;
  } catch {
    return null;
  }
}

/** A length as m:ss, a started second counted whole (a short clip never reads 0:00). */
export function formatClipDuration(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.ceil(seconds - 1e-6)) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
