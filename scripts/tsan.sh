#!/usr/bin/env bash
# Runs the test programs that start threads of their own under ThreadSanitizer, in a tree of
# its own (build-tsan), and reports every data race, lock-order inversion and thread leak it
# sees. Not part of CI: the instrumented core takes a long build on few cores.
#
#   scripts/tsan.sh                       the default programs below
#   scripts/tsan.sh runtime_test ...      only these programs
#   QL_TSAN_FILTER='Inbox*' scripts/tsan.sh runtime_test   a GoogleTest filter for each run
#
# Needs what scripts/setup.sh installs (the front end built, .deps/ fetched). Build jobs:
# QL_BUILD_J (default 3). The tree is kept for the next run; delete build-tsan when done.
# Exit status: 0 when every program passed without a report, 1 otherwise.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
root=$(pwd)

log() { printf '[tsan] %s\n' "$*"; }

build_dir=${QL_TSAN_BUILD_DIR:-build-tsan}
# The programs whose code under test runs loops, pools and readers on threads: the channels and
# pools, the dispatcher, the saver and encoder, the recording start and stop, and recognition's
# flow and remote sessions.
default_programs=(runtime_test dispatch_test persistence_test recording_test
                  transcription_flow_test transcription_remote_test)
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("${default_programs[@]}")

tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"
if [ ! -f "$build_dir/build.ninja" ]; then
  # AddressSanitizer cannot share a process with ThreadSanitizer, so the house sanitizer option
  # stays off and the flags go in directly. A shared core keeps each test program small.
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQL_SANITIZE=OFF -DQL_SHARED_CORE=ON \
    -DQL_BUILD_BENCH=OFF -DQL_DEBUG_INFO=lines \
    -DCMAKE_C_FLAGS="$tsan_flags" -DCMAKE_CXX_FLAGS="$tsan_flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
fi
# These objects are never shared with another tree: keep them out of the compiler cache.
CCACHE_DISABLE=1 cmake --build "$build_dir" -j "${QL_BUILD_J:-3}" --target "${programs[@]}"

# Tests never write into the real home, as in scripts/test.sh.
work=$(mktemp -d "${TMPDIR:-/tmp}/ql-tsan.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" QL_TEST_WORK=$work
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QL_BUILD_DIR="$root/$build_dir"
reports_dir="$root/$build_dir/tsan-reports"
rm -rf "$reports_dir"
mkdir -p "$reports_dir"
# Every report goes to a file per process (child processes included); a run goes on after a
# report so one run lists them all.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:history_size=4:log_path=$reports_dir/report"

status=0
summary=()
for program in "${programs[@]}"; do
  log "running $program"
  args=(--gtest_brief=1)
  [ -z "${QL_TSAN_FILTER:-}" ] || args+=("--gtest_filter=$QL_TSAN_FILTER")
  rc=0
  (cd "$work" && timeout --kill-after=30 "${QL_TSAN_TIMEOUT:-1800}" "$root/$build_dir/bin/$program" "${args[@]}") \
    >"$reports_dir/$program.log" 2>&1 || rc=$?
  # Reports written by this program's processes: rename them after it.
  n=0
  for f in "$reports_dir"/report.*; do
    [ -e "$f" ] || continue
    n=$((n + 1))
    mv "$f" "$reports_dir/$program.tsan.$n"
  done
  races=$(cat "$reports_dir/$program".tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
  summary+=("$program: exit $rc, $races report(s)")
  [ "$rc" -eq 0 ] && [ "$races" -eq 0 ] || status=1
done

log "reports and logs: $reports_dir"
for program in "${programs[@]}"; do
  # One line per distinct report kind and first frame of ours, so a long run reads at a glance.
  cat "$reports_dir/$program".tsan.* 2>/dev/null |
    awk -v p="$program" '/^WARNING: ThreadSanitizer/ { kind = $0; sub(/.*ThreadSanitizer: /, "", kind); sub(/ \(pid.*/, "", kind); want = 1; next }
         want && /#[0-9]+ .*(src|tests)\// { sub(/^ *#[0-9]+ /, ""); print p ": " kind ": " $0; want = 0 }' |
    sort | uniq -c | sort -rn || true
done
for line in "${summary[@]}"; do log "$line"; done
exit "$status"
