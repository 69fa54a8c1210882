import type { NextConfig } from "next";

// Static export: every route becomes out/<route>/index.html (+ index.txt), packed into the
// program at build time and served from memory by the shell.
const config: NextConfig = {
  output: "export",
  trailingSlash: true,
  images: { unoptimized: true },
  reactStrictMode: true,
  poweredByHeader: false,
};

export default config;
