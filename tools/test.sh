#!/usr/bin/env bash
# Builds the three trees and runs every test: native, native under the sanitizers, Win32 under Wine.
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
cmake --preset win32
cmake --build --preset win32
ctest --preset win32
