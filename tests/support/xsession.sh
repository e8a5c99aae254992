#!/usr/bin/env bash
# Runs a command inside a private X session: Xvfb on a free display number, openbox as the
# window manager, and the project's own Wine prefix. Usage: xsession.sh [--depth N] CMD...
# The session and everything started in it end with the command; its exit code is kept.
set -euo pipefail
depth=24
if [ "${1:-}" = "--depth" ]; then depth=$2; shift 2; fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

display=
for n in $(seq 40 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "xsession: no free display" >&2; exit 1; }

Xvfb ":$display" -screen 0 "1024x768x$depth" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.3

# Each session has its own Wine prefix copy-free: a prefix per display keeps wineservers apart.
export WINEPREFIX=${TARNWICK_WINEPREFIX:-$here/build/wineprefix-x$display}
export TARNWICK_WINEPREFIX=$WINEPREFIX
set +e
"$@"
rc=$?
set -e
WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
exit $rc
