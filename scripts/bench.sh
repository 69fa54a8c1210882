#!/usr/bin/env bash
# Builds the benchmarks in Release (build-release) and runs them: all of them, or those whose
# names contain one of the arguments (e.g. `scripts/bench.sh logger onnx`). Not part of CI.
# Every figure is one line "BENCH <name> value=<n> unit=<u> ...".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build_dir=${QL_BENCH_BUILD_DIR:-build-release}
log() { printf '[bench] %s\n' "$*"; }

# Configuring again picks up benchmarks added since the last run.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_BENCH=ON -DQL_BUILD_TESTS=OFF >/dev/null
mapfile -t all < <(grep -v '^$' "$build_dir/bench_targets.txt" || true)
if ((${#all[@]} == 0)); then
  log "no benchmarks (bench/*.cpp)"
  exit 0
fi

selected=()
for target in "${all[@]}"; do
  if (($# == 0)); then
    selected+=("$target")
    continue
  fi
  for pattern in "$@"; do
    if [[ $target == *"$pattern"* ]]; then
      selected+=("$target")
      break
    fi
  done
done
if ((${#selected[@]} == 0)); then
  log "no benchmark matches: $* (there are: ${all[*]})"
  exit 1
fi

cmake --build "$build_dir" --target "${selected[@]}"

# Benchmarks, like tests, keep out of the real home.
work=$(mktemp -d "${TMPDIR:-/tmp}/ql-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

failed=()
for target in "${selected[@]}"; do
  log "$target"
  (cd "$work" && "$root/$build_dir/bin/$target") || failed+=("$target")
done
if ((${#failed[@]})); then
  log "failed: ${failed[*]}"
  exit 1
fi
log "ran ${#selected[@]} benchmark(s)"
