#!/usr/bin/env bash
# Builds the trees and runs every test: native, native under the sanitizers, the fuzz targets
# briefly, Win32 under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# Every C++ file in the house format; clang-format says which differ and where.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
cmake --preset native
cmake --build --preset native
ctest --preset native
cmake --preset native-sanitize
cmake --build --preset native-sanitize
ctest --preset native-sanitize
# Every fuzz target for a short while, all at once, after the kept regression inputs.
bash tools/fuzz.sh 20
cmake --preset win32
cmake --build --preset win32
ctest --preset win32
