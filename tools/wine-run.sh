#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own 32-bit prefix, never the user's.
# The prefix is made on first use; a lock keeps parallel tests from making it twice.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${TARNWICK_WINEPREFIX:-$here/build/wineprefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
) 9>"$WINEPREFIX.lock"
# A wineserver started by wine itself, and the prefix's services, inherit wine's standard output
# and error, so a caller reading them through a pipe would wait until they linger out; start
# them apart, with no such pipes, and keep the server a few seconds for the next program.
prefix_id=$(printf '%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
server_socket() { ls "${TMPDIR:-/tmp}"/wine-*/server-"$prefix_id"/socket /tmp/.wine-"$(id -u)"/server-"$prefix_id"/socket 2>/dev/null | head -n 1; }
if [ -z "$(server_socket)" ]; then
  (wineserver -p5 </dev/null >/dev/null 2>&1 &)
  for _ in $(seq 100); do
    [ -n "$(server_socket)" ] && break
    sleep 0.02
  done
  # The prefix's own services start with the first program and hold its pipes as well.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
fi
exec wine "$@"
