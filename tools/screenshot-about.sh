#!/usr/bin/env bash
# Makes docs/about-box.png: Tarnwick's about box as opened from the main dialog, under Wine in
# a private 24-bit X session, cut to its ellipse. Usage: tools/screenshot-about.sh [BUILD_DIR]
# (default build/win32, configured with the win32 preset when it is not there yet).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# Absolute: the programs start in folders of their own.
build=$(realpath -m "${1:-build/win32}")
[ -f "$build/CMakeCache.txt" ] || cmake --preset win32 -B "$build" >/dev/null
cmake --build "$build" --target Tarnwick about_host about_driver tarnwick_rc_script >/dev/null
mkdir -p docs
tests/support/xsession.sh --depth 24 python3 tests/about/about_ui_test.py \
  --host "$build/tests/about/about_host.exe" --driver "$build/tests/about/about_driver.exe" \
  --tarnwick "$build/ui/Tarnwick.exe" --sources resources --script "$build/tests/support/tarnwick.rc.i" --work "$build/tests/about/ui" --depth 24 \
  --screenshot "$PWD/docs/about-box.png"
