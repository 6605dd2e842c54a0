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

# Wine itself now and then ends a test program before it prints anything (seen once in CI: 0.01 s,
# no output, not reproduced in repeated runs here; the same tests run natively in every Linux stage).
# Such a test is run once more on its own and named; a test that fails again fails the stage.
if ! ctest --preset windows; then
  failed=$(sed 's/^[0-9]*:/  /' "$build/Testing/Temporary/LastTestsFailed.log")
  echo "windows: running the failed tests once more, one at a time:"
  echo "$failed"
  ctest --preset windows --rerun-failed --output-on-failure -j1
  echo "windows: these tests passed only on their second run under Wine:"
  echo "$failed"
fi
echo "windows: done in $(($(date +%s) - started)) s"
