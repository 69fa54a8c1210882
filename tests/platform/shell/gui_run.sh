#!/usr/bin/env bash
# Runs one GUI test command on a private X server with a private HOME, XDG folders and
# D-Bus session, so web views write nothing outside a temporary folder.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/ql-gui.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY GDK_BACKEND
export NO_AT_BRIDGE=1
# Not exec: the trap must outlive the command to remove the folder (the program copies and web
# data in it take hundreds of megabytes per test).
xvfb-run -a -s "-screen 0 ${QL_XVFB_SCREEN:-1920x1080x24} -nolisten tcp" dbus-run-session -- "$@"
