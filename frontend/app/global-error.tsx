"use client";

import { useEffect } from "react";

const button = { border: "1px solid #55555c", borderRadius: 6, padding: "4px 12px", background: "transparent", color: "inherit", cursor: "pointer" };

/** Replaces the whole document when the frame itself fails; its texts are fixed in both languages. */
export default function GlobalError({ error, reset }: { error: Error & { digest?: string }; reset: () => void }) {
  useEffect(() => {
    console.error("[global-error]", error.name, error.message, error.digest ?? "", error.stack ?? "");
  }, [error]);
  return (
    <html lang="en-US">
      <body style={{ margin: 0, minHeight: "100vh", background: "#0b0b0c", color: "#e7e7ea",
        fontFamily: 'system-ui, -apple-system, "Segoe UI", "PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", sans-serif',
        display: "flex", alignItems: "center", justifyContent: "center" }}>
        <div style={{ maxWidth: 560, width: "100%", padding: 24 }}>
          <h1 style={{ fontSize: 15, fontWeight: 600, margin: 0 }}><span lang="zh-CN">应用启动出错</span> · The app failed to start</h1>
          <p lang="zh-CN" style={{ fontSize: 12.5, opacity: 0.7, margin: "8px 0 0" }}>录音与历史记录仍保存在本地，未丢失。</p>
          <p style={{ fontSize: 12.5, opacity: 0.7, margin: "2px 0 0" }}>Your recordings and history are still on disk.</p>
          <pre style={{ maxHeight: 160, overflow: "auto", whiteSpace: "pre-wrap", wordBreak: "break-all", fontSize: 12, marginTop: 12 }}>
            {error.name}: {error.message}
            {error.digest ? `\n(digest ${error.digest})` : ""}
          </pre>
          <div style={{ display: "flex", gap: 8, marginTop: 12 }}>
            <button type="button" style={button} onClick={() => reset()}><span lang="zh-CN">重试</span> Retry</button>
            <button type="button" style={button} onClick={() => window.location.reload()}><span lang="zh-CN">重新加载</span> Reload</button>
          </div>
        </div>
      </body>
    </html>
  );
}
