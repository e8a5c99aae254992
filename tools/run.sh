#!/usr/bin/env bash
# Builds Tarnwick.exe and starts it under Wine from a fresh folder holding a copy of it beside
# samples/input.txt and samples/replace.txt, which its default file names point at. When the
# program ends, the output file (if a run made one) is shown.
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
# The program sits beside the samples, so the file pickers open where they are, and a picker
# that is cancelled cannot leave the program looking in another folder.
cp samples/input.txt samples/replace.txt build/win32/ui/Tarnwick.exe "$folder/"
echo "run: Tarnwick.exe in $folder"
echo "run: type a text to find (for instance [name]) and press Go!; output.txt appears there"
# Wine's own start-up messages ("Read access denied for device ...") go to a log, shown only
# when Wine fails.
status=0
(cd "$folder" && "$root/tools/wine-run.sh" Tarnwick.exe) </dev/null >"$folder/wine.log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  cat "$folder/wine.log" >&2
  echo "run: Wine ended with status $status" >&2
fi
if [ -f "$folder/output.txt" ]; then
  echo "run: $folder/output.txt:"
  cat "$folder/output.txt"
fi
