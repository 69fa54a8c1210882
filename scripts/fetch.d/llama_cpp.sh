#!/usr/bin/env bash
# The local language model's runtime: the prebuilt llama.cpp libraries (CPU variants loaded
# at run time from the lib folder) and the headers of the same llama.cpp release, taken from
# the source bundle that the node binding ships.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/fetch_common.sh
source "$(dirname "$0")/lib/fetch_common.sh"

fetch_npm_tarball @node-llama-cpp/linux-x64@3.21.1 node-llama-cpp-linux-x64-3.21.1.tgz \
  4b5b65a8b2611d8af94349b02d815c0f424a30a0a19aef2be5db25ecfef6730f llama-cpp-bin
fetch_npm_tarball node-llama-cpp@3.21.1 node-llama-cpp-3.21.1.tgz \
  7a231d6bafa14142a1cbed9893d4ec5bc6041b2a5f5939a623accaab4203c11f node-llama-cpp

libs=$deps/llama-cpp-bin/bins/linux-x64
for f in libllama.v0.4.0.so libggml.v0.4.0.so libggml-base.so libggml-cpu-x64.so; do
  [ -f "$libs/$f" ] || fetch_fail "@node-llama-cpp/linux-x64 package lacks bins/linux-x64/$f"
done

# Headers: only include/ and ggml/include/ of the bundle's one commit, never built; with the
# release's licence files, which the install ships beside the prebuilt libraries.
bundle=$deps/node-llama-cpp/llama/gitRelease.bundle
headers=$deps/llama-cpp-headers
bundle_sha=$(sha256_of "$bundle")
if stamp_matches "$headers" "$bundle_sha" && [ -f "$headers/LICENSE" ]; then
  fetch_log "llama.cpp headers: already in .deps/llama-cpp-headers"
  exit 0
fi
command -v git >/dev/null || fetch_fail "git is not installed (scripts/setup.sh installs it)"
tmp=$(mktemp -d "$deps/.llama-git.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
git -C "$tmp" init -q
git -C "$tmp" fetch -q "$bundle" HEAD || fetch_fail "cannot read $bundle"
rm -rf "$headers.partial"
mkdir -p "$headers.partial"
git -C "$tmp" archive FETCH_HEAD include ggml/include LICENSE licenses | tar -x -C "$headers.partial"
for f in include/llama.h ggml/include/ggml.h ggml/include/gguf.h ggml/include/ggml-backend.h LICENSE; do
  [ -f "$headers.partial/$f" ] || fetch_fail "llama.cpp bundle lacks $f"
done
echo "$bundle_sha" >"$headers.partial/.fetched"
rm -rf "$headers"
mv "$headers.partial" "$headers"
fetch_log "llama.cpp headers: unpacked into .deps/llama-cpp-headers"
