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
