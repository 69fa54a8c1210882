import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";
import { EARLY_WINDOW_CLOSE_SCRIPT } from "@/lib/bridge";
import { AppShell } from "@/shell/AppShell";
import "./globals.css";

export const metadata: Metadata = { title: "Quorumlane" };
export const viewport: Viewport = { width: "device-width", initialScale: 1 };

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en-US">
      <head>
        <script dangerouslySetInnerHTML={{ __html: EARLY_WINDOW_CLOSE_SCRIPT }} />
      </head>
      <body className="h-full antialiased">
        <AppShell>{children}</AppShell>
      </body>
    </html>
  );
}
