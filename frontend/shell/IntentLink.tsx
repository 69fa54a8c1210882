"use client";

import Link from "next/link";
import { useRouter } from "next/navigation";
import { useRef, type ComponentProps } from "react";

/**
 * A link whose route is fetched when the pointer or the focus comes to it, not as soon as it
 * shows: the first view's links would otherwise load every other page's code right after the
 * start, where nothing shows it.
 */
export function IntentLink({ href, onPointerEnter, onFocus, ...rest }: ComponentProps<typeof Link> & { href: string }) {
  const router = useRouter();
  const fetched = useRef(false);
  const prefetch = () => {
    if (fetched.current) return;
    fetched.current = true;
    router.prefetch(href);
  };
  return (
    <Link
      {...rest}
      href={href}
      prefetch={false}
      onPointerEnter={(e) => {
        prefetch();
        onPointerEnter?.(e);
      }}
      onFocus={(e) => {
        prefetch();
        onFocus?.(e);
      }}
    />
  );
}
