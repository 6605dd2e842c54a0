#!/usr/bin/env bash
# Draft: builds wynFingerPrint with the Linux biometric service, installs both into a local
# prefix, starts the service on a local machine root, then opens the virtual-sensor pad and the
# demo. When a piece of the service is not in this tree yet, it says which and stops (set
# WYN_DEMO_ANYWAY=1 to open the demo all the same: it then reports the missing framework itself).
#
#   scripts/run-demo.sh            # build, start the service, open wbiopad and wynFingerPrint
#   WYNBIO_ROOT=/some/root scripts/run-demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/run-demo
prefix="$PWD/$build/prefix"
export WYNBIO_ROOT="${WYNBIO_ROOT:-$PWD/build/machine}"

bash scripts/setup-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DWYN_BUILD_TESTS=OFF -DWYN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
cmake --install "$build" >/dev/null

bin="$prefix/bin"
missing=()
[[ -x "$bin/wbiosrvc" ]] || missing+=("wbiosrvc (the service daemon, service/daemon)")
[[ -x "$bin/wbiosensor" ]] || missing+=("wbiosensor (the virtual sensor's tool, tools/wbiosensor)")
module=$(find "$prefix" -name 'libwinbio.so*' -print -quit 2>/dev/null || true)
[[ -n "$module" ]] || missing+=("libwinbio.so (the framework module, service/client)")

if ((${#missing[@]})); then
  echo "run-demo: the biometric service is not complete in this tree; missing:" >&2
  printf '  - %s\n' "${missing[@]}" >&2
  if [[ "${WYN_DEMO_ANYWAY:-0}" != 1 ]]; then
    echo "run-demo: set WYN_DEMO_ANYWAY=1 to open the demo without it." >&2
    exit 1
  fi
else
  export LD_LIBRARY_PATH="$(dirname "$module")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  mkdir -p "$WYNBIO_ROOT"
  if [[ ! -e "$WYNBIO_ROOT/registry.db" ]]; then
    # First run: the machine root needs its virtual sensors. The service's tools own that step;
    # until they offer it, say so.
    echo "run-demo: $WYNBIO_ROOT has no machine store yet: install the virtual sensors with the" \
      "service's tools, then run this script again." >&2
    exit 1
  fi
  "$bin/wbiosrvc" start
  if [[ -x "$bin/wbiopad" ]]; then
    "$bin/wbiopad" &
  fi
fi

exec "$bin/wynFingerPrint"
