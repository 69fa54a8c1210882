#!/usr/bin/env bash
# Installs what the build, the application and the tests need, fetches the pinned
# third-party files into .deps/, and builds. Safe to run again: a set-up machine is quick.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

log() { printf '[setup] %s\n' "$*"; }

# --- Debian packages: every scripts/packages/*.txt lists some, one a line -------------
mapfile -t wanted < <(cat scripts/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm fetches the pinned tarballs. Debian's package only when no npm is there: a Node.js
# installed from elsewhere brings its own and conflicts with Debian's.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  log "installing ${#missing[@]} Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- third-party files, pinned and checksummed -----------------------------------------
for f in scripts/fetch.d/*.sh; do
  [ -e "$f" ] || continue
  log "fetch: $(basename "$f")"
  bash "$f" "$root"
done

for f in scripts/build.d/*.sh; do if [ -e "$f" ]; then log "build step: $(basename "$f")"; bash "$f" "$root"; fi; done

# --- build ------------------------------------------------------------------------------
# CI builds the program once, in the tests' sanitizer tree (scripts/test.sh), against which every
# program test runs; an optimised second copy would nearly double the compile and no test reads it.
if [ "${CI:-}" = true ]; then
  log "CI: the program is built with the tests (scripts/test.sh)"
  exit 0
fi
build_dir=${QL_BUILD_DIR:-build}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# The tests build in their own sanitizer folder (scripts/test.sh); here the program with every
# program and file it uses at run time (helper process, packaged recordings).
cmake --build "$build_dir" --target quorumlane_program
log "built: $build_dir/bin/quorumlane (run it with: $build_dir/bin/quorumlane)"
