import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";
import { AppShell } from "@/shell/AppShell";
import "./globals.css";

export const metadata: Metadata = { title: "Quorumlane" };
export const viewport: Viewport = { width: "device-width", initialScale: 1 };

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en-US">
      <body className="h-full antialiased">
        <AppShell>{children}</AppShell>
      </body>
    </html>
  );
}
