#!/usr/bin/env bash
# Builds the native tree and runs tarnwick-cli on the sample in samples/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target tarnwick-cli
out=$(mktemp -d)
build/native/cli/tarnwick-cli --begin '[' --end ']' --replace-file samples/replace.txt --ring samples/input.txt "$out/output.txt"
cat "$out/output.txt"
