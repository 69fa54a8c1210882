#!/usr/bin/env bash
# Runs every test: the unit and component tests under AddressSanitizer/UBSan, the
# integration tests against the built executable. Starts what the tests need and stops it.
#
# Services: every scripts/test.d/<name>.sh is sourced in name order and may define
# <name>_start and <name>_stop (see scripts/test.d/README.md). Each started service is
# stopped on exit, in reverse order, whatever happened.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

log() { printf '[test] %s\n' "$*"; }

build_dir=${QL_TEST_BUILD_DIR:-build-asan}

# --- clean-up, registered first so that every later step is undone --------------------
started_services=()
work=""
cleanup() {
  local status=$?
  local i
  for ((i = ${#started_services[@]} - 1; i >= 0; i--)); do
    "${started_services[i]}_stop" || log "stopping ${started_services[i]} failed"
  done
  [ -z "$work" ] || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- build ----------------------------------------------------------------------------
debug_info=()
# CI builds the tree once and reads sanitizer stacks only: function names and lines suffice and
# compile faster than full debug records. A developer's tree keeps them for the debugger.
[ "${CI:-}" != true ] || debug_info=(-DQL_DEBUG_INFO=lines)
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQL_SANITIZE=ON -DQL_BUILD_BENCH=OFF "${debug_info[@]}"
fi
cmake --build "$build_dir"

# --- environment the tests share --------------------------------------------------------
# Leaks stay detected; tests/lsan.supp names the few reports from uninstrumented
# third-party libraries that are not ours to fix.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests never write into the real home: HOME and the XDG folders point into a temporary one.
work=$(mktemp -d "${TMPDIR:-/tmp}/ql-test.XXXXXX")
export QL_TEST_WORK=$work
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --- services ---------------------------------------------------------------------------
for hook in scripts/test.d/*.sh; do
  [ -e "$hook" ] || continue
  name=$(basename "$hook" .sh)
  # shellcheck source=/dev/null
  source "$hook"
  if declare -F "${name}_start" >/dev/null; then
    log "starting $name"
    "${name}_start"
    declare -F "${name}_stop" >/dev/null && started_services+=("$name")
  fi
done

# --- tests ------------------------------------------------------------------------------
ctest_log="$work/ctest.log"
status=0
# pipefail: the pipeline fails when ctest does.
(cd "$build_dir" && ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 600) 2>&1 |
  tee "$ctest_log" || status=$?

# ctest's own summary: "100% tests passed, 0 tests failed out of 11".
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -n 1 || true)
if [ -n "$summary" ]; then
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$summary")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  [ "$failed" -eq 0 ] || [ "$status" -ne 0 ] || status=1
  echo "tests: $((total - failed)) passed, $failed failed"
else
  [ "$status" -ne 0 ] || status=1
  echo "tests: ctest printed no summary (status $status)"
fi
exit "$status"
