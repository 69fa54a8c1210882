#!/usr/bin/env bash
# gui_run.sh on a 3840 x 2160 screen that GDK draws at scale 2.
export QL_XVFB_SCREEN=3840x2160x24 GDK_SCALE=2
exec "$(dirname "$0")/gui_run.sh" "$@"
