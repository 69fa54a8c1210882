"use client";

import { memo } from "react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";

// Raw HTML in the answer stays text, and links never navigate the window.
export const MarkdownView = memo(function MarkdownView({ text }: { text: string }) {
  return (
    <div className="md-body" data-testid="markdown-view">
      <ReactMarkdown
        remarkPlugins={[remarkGfm]}
        skipHtml
        components={{
          a: ({ children, href }) => (
            <a href={href} onClick={(e) => e.preventDefault()} rel="noreferrer">
              {children}
            </a>
          ),
        }}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
});
