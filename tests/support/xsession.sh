#!/usr/bin/env bash
# Runs a command inside a private X session: Xvfb on a display of its own, openbox as the
# window manager, and a Wine prefix of its own. Usage: xsession.sh [--depth N] CMD...
# The session and everything started in it end with the command; its exit code is kept.
#
# The prefix is a copy of one seed prefix (build/wineprefix-seed, made once): the large
# folders of installed system files are hard links, everything Wine writes to is a real copy,
# so a session starts in a second and leaves nothing behind. TARNWICK_WINEPREFIX, when set,
# names a prefix to use as it is instead.
set -euo pipefail
depth=24
if [ "${1:-}" = "--depth" ]; then depth=$2; shift 2; fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

session=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-x.XXXXXX")
prefix_copy=
xvfb= wm=
cleanup() {
  set +e
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; fi
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  [ -n "$prefix_copy" ] && rm -rf "$prefix_copy" "$prefix_copy.lock"
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display itself and reports it once it listens: no race between sessions.
Xvfb -displayfd 3 -screen 0 "1024x768x$depth" -nolisten tcp 3>"$session/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do [ -s "$session/display" ] && break; sleep 0.05; done
[ -s "$session/display" ] || { echo "xsession: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$session/display")"

openbox >/dev/null 2>&1 &
wm=$!
# openbox announces itself on the root window once it manages windows.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

if [ -n "${TARNWICK_WINEPREFIX:-}" ]; then
  export WINEPREFIX=$TARNWICK_WINEPREFIX
else
  seed=$here/build/wineprefix-seed
  mkdir -p "$here/build"
  (
    flock 9
    if [ ! -f "$seed/system.reg" ]; then
      WINEPREFIX=$seed WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wineboot -i >/dev/null 2>&1 || true
      WINEPREFIX=$seed wineserver -w || true
    fi
    # Wine's winebrowser tries programs of the host before the tests' stand-ins on PATH (mailcap's
    # /usr/bin/open before xdg-email), so the prefix names only the stand-ins. Checked apart from
    # the first start so that an older seed gets the keys too.
    if ! grep -qF '"Mailers"="xdg-email"' "$seed/user.reg" 2>/dev/null; then
      for entry in Browsers=xdg-open Mailers=xdg-email; do
        WINEPREFIX=$seed WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
          wine reg add 'HKCU\Software\Wine\WineBrowser' /v "${entry%%=*}" /d "${entry#*=}" /f </dev/null >/dev/null 2>&1
      done
      WINEPREFIX=$seed wineserver -w || true
    fi
  ) 9>"$seed.lock"
  prefix_copy=$(mktemp -d "$here/build/wineprefix-session.XXXXXX")
  (
    flock -s 9
    shopt -s dotglob nullglob
    # Copies FROM into TO entry by entry; the folders on the way to the shared ones are made
    # afresh, the shared ones linked, everything else copied.
    copy_entries() {
      local from=$1 to=$2 entry
      mkdir -p "$to"
      for entry in "$from"/*; do
        case ${entry#"$seed"/} in
          drive_c|drive_c/windows) copy_entries "$entry" "$to/${entry##*/}" ;;
          drive_c/windows/system32|drive_c/windows/winsxs) cp -al "$entry" "$to/" ;;
          *) cp -a "$entry" "$to/" ;;
        esac
      done
    }
    copy_entries "$seed" "$prefix_copy"
  ) 9>"$seed.lock"
  export WINEPREFIX=$prefix_copy
fi
export TARNWICK_WINEPREFIX=$WINEPREFIX

set +e
"$@"
rc=$?
set -e
exit $rc
