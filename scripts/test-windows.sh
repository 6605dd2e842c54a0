#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-compiles the library, the fake framework module and
# the unit tests with MinGW-w64 (preset "windows") and runs the tests headless in a fresh Wine
# prefix inside the build folder. Exits non-zero on any failure. scripts/test.sh runs it after the
# Linux tests; the packages come from scripts/packages/windows.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$(date +%s)
build=build/windows

# The same environment as the preset's, so that every Wine process here shares one prefix.
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
# No installer prompts for Wine's .NET and browser, and no debugger waiting on a crashed program.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine=/usr/lib/wine/wine64                  # the 64-bit loader: there is no 32-bit Wine here

# Only this prefix's server is ever stopped.
stop_wineserver() { wineserver -k 2>/dev/null || true; }
trap stop_wineserver EXIT

stop_wineserver
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

# Test discovery runs the test programs while they are built, so the prefix is made first. The
# server stays up for the whole run instead of starting again for every test program.
wineserver -p
"$wine" wineboot -i
echo "windows: Wine prefix ready after $(($(date +%s) - started)) s"

cmake --preset windows
cmake --build --preset windows
echo "windows: built after $(($(date +%s) - started)) s"

ctest --preset windows
echo "windows: done in $(($(date +%s) - started)) s"
