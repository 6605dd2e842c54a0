#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (CTest). Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev --output-on-failure --timeout 300
bash scripts/test-windows.sh
