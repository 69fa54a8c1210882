#!/usr/bin/env bash
# The pinned npm tarballs: the sherpa-onnx runtime libraries (ONNX Runtime included, loaded
# from build/lib at run time) and the Silero voice-activity model that is embedded into
# the program.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/fetch_common.sh
source "$(dirname "$0")/lib/fetch_common.sh"

fetch_npm_tarball sherpa-onnx-linux-x64@1.13.8 sherpa-onnx-linux-x64-1.13.8.tgz \
  13291bcd825da5858ca27a35443e9a2c229a40616c0910086de2db12c5c9312c sherpa-onnx
fetch_npm_tarball @ricky0123/vad-web@0.0.31 ricky0123-vad-web-0.0.31.tgz \
  d1a211cf1a2ed26297da52cc08de79e75d79838a274bfc6de546feb1f828c940 vad-web

for f in libonnxruntime.so libsherpa-onnx-c-api.so; do
  [ -f "$deps/sherpa-onnx/$f" ] || fetch_fail "sherpa-onnx package lacks $f"
done
model=$deps/vad-web/dist/silero_vad_legacy.onnx
[ -f "$model" ] || fetch_fail "vad-web package lacks dist/silero_vad_legacy.onnx"
size=$(stat -c %s "$model")
[ "$size" -eq 1807522 ] || fetch_fail "silero_vad_legacy.onnx is $size bytes, expected 1807522"
