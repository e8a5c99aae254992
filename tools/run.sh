#!/usr/bin/env bash
# Builds Tarnwick.exe and starts it under Wine in a fresh folder holding samples/input.txt and
# samples/replace.txt, so that its default file names point at them. When the program ends,
# the output file (if a run made one) is shown.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
if [ -z "${DISPLAY:-}" ]; then
  # Without a display the dialog has nowhere to show; the same engine runs on the command line.
  echo "run: no X display (DISPLAY is not set): running tarnwick-cli on the samples instead" >&2
  cmake --preset native >/dev/null
  cmake --build --preset native --target tarnwick-cli
  build/native/cli/tarnwick-cli --no-progress --begin '[' --end ']' --replace-file samples/replace.txt --ring \
    samples/input.txt -
  exit 0
fi
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target Tarnwick
folder=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-run.XXXXXX")
cp samples/input.txt samples/replace.txt "$folder/"
echo "run: Tarnwick.exe in $folder"
echo "run: type a text to find (for instance [name]) and press Go!; output.txt appears there"
(cd "$folder" && "$root/tools/wine-run.sh" "$root/build/win32/ui/Tarnwick.exe")
if [ -f "$folder/output.txt" ]; then
  echo "run: $folder/output.txt:"
  cat "$folder/output.txt"
fi
