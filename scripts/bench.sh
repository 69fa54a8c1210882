#!/usr/bin/env bash
# Builds the benchmarks in Release (build-release) and runs them: all of them, or those whose
# names contain one of the arguments (e.g. `scripts/bench.sh logger onnx`). Not part of CI. The long
# ones (bench_named_only.txt, such as the hour-long meeting) run only when an argument is their
# whole name (`scripts/bench.sh recording_long_meeting_hour`).
# Every figure is one line "BENCH <name> value=<n> unit=<u> ...". Each benchmark has a time limit
# (QL_BENCH_TIME_LIMIT, QL_BENCH_NAMED_TIME_LIMIT for the long ones, in seconds); one that
# exceeds it is stopped and reported as failed.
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

mapfile -t named_only < <(grep -v '^$' "$build_dir/bench_named_only.txt" 2>/dev/null || true)

selected=()
for target in "${all[@]}"; do
  named_only_target=false
  [[ " ${named_only[*]} " == *" $target "* ]] && named_only_target=true
  if (($# == 0)); then
    $named_only_target || selected+=("$target")
    continue
  fi
  for pattern in "$@"; do
    if { $named_only_target && [[ $target == "$pattern" || $target == "bench_$pattern" ]]; } ||
       { ! $named_only_target && [[ $target == *"$pattern"* ]]; }; then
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

# A benchmark that hangs (a thread nobody stops holding its exit) must not hold the whole run:
# each has a time limit (seconds), the long ones a longer one. timeout signals the benchmark's
# whole process group, so the daemons and programs it started end with it.
time_limit=${QL_BENCH_TIME_LIMIT:-1800}
named_time_limit=${QL_BENCH_NAMED_TIME_LIMIT:-7200}

failed=()
for target in "${selected[@]}"; do
  limit=$time_limit
  [[ " ${named_only[*]} " == *" $target "* ]] && limit=$named_time_limit
  log "$target"
  rc=0
  (cd "$work" && timeout --kill-after=30 "$limit" "$root/$build_dir/bin/$target") || rc=$?
  if ((rc == 124 || rc == 137)); then
    log "$target: exceeded its time limit of ${limit} s"
    failed+=("$target")
  elif ((rc != 0)); then
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  log "failed: ${failed[*]}"
  exit 1
fi
log "ran ${#selected[@]} benchmark(s)"
