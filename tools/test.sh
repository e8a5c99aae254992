#!/usr/bin/env bash
# Builds both trees and runs every test: native (sanitized engine, CLI) and Win32 under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset native
cmake --build --preset native
ctest --preset native
cmake --preset win32
cmake --build --preset win32
ctest --preset win32
