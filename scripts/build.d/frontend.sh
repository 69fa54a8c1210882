#!/usr/bin/env bash
# Builds the front end's static export (frontend/out), which the native build packs into the
# program. Installs the npm packages from the lock file when they are missing or out of date.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root/frontend"

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
# Rebuild only when a source changed since the last export.
stamp=.ql-export-stamp
if [ -f "$stamp" ] && [ -z "$(find . \( -path ./node_modules -o -path ./.next -o -path ./out -o -path ./tests \) -prune \
      -o -type f -newer "$stamp" -print -quit)" ]; then
  echo "front end up to date"
  exit 0
fi
NEXT_TELEMETRY_DISABLED=1 npm run build
touch "$stamp"
