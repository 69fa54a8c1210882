"use client";

import Link from "next/link";
import { AlertTriangle, Home, RotateCcw } from "lucide-react";
import { Component, type ReactNode } from "react";
import { currentTexts } from "@/lib/i18n";

/** The page area's error view: the frame stays usable when a page fails while drawn. */
export class RouteErrorBoundary extends Component<{ children: ReactNode }, { error: (Error & { digest?: string }) | null }> {
  state = { error: null as (Error & { digest?: string }) | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error & { digest?: string }) {
    console.error("[page-error]", error.name, error.message, `digest=${error.digest ?? ""}`, error.stack ?? "");
  }

  render() {
    const error = this.state.error;
    if (!error) return this.props.children;
    const t = currentTexts();
    return (
      <div className="flex h-full items-center justify-center p-6">
        <div className="w-full max-w-lg rounded-lg border border-amber-300 bg-amber-50 p-5 text-amber-900">
          <AlertTriangle className="mb-2 h-6 w-6" />
          <h2 className="font-semibold">{t.errPageTitle}</h2>
          <p className="mt-1 text-sm">{t.errPageHint}</p>
          <pre className="mt-3 max-h-32 overflow-auto whitespace-pre-wrap break-all text-xs">
            {error.name}: {error.message}
            {error.digest ? `\n(digest ${error.digest})` : ""}
          </pre>
          <div className="mt-4 flex gap-2 text-sm">
            <button type="button" className="inline-flex items-center gap-1 rounded-md border px-3 py-1" onClick={() => this.setState({ error: null })}>
              <RotateCcw className="h-4 w-4" />{t.comRetry}
            </button>
            <Link href="/" className="inline-flex items-center gap-1 rounded-md border px-3 py-1"><Home className="h-4 w-4" />{t.navTranscribe}</Link>
            <button type="button" className="inline-flex items-center gap-1 rounded-md border px-3 py-1" onClick={() => window.location.reload()}>{t.errReload}</button>
          </div>
        </div>
      </div>
    );
  }
}
