#!/usr/bin/env bash
# The main job: installs what is needed, builds wynFingerPrint with the Linux biometric service,
# installs both into build/run/prefix, sets up a local machine root (build/machine, or
# WYNBIO_ROOT) with two virtual sensors and the fingerprint readers libfprint finds (its virtual
# image reader among them, fed with synthetic fingers by the pad) on first run, starts the service
# there, and opens the virtual-sensor pad and the demo. The service keeps running after the demo closes
# ("build/run/prefix/bin/wbiosrvc stop" ends it).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/run
prefix="$PWD/$build/prefix"
export WYNBIO_ROOT="${WYNBIO_ROOT:-$PWD/build/machine}"
# libfprint's virtual image reader listens here; the service (and install-sensor) must see it.
export FP_VIRTUAL_IMAGE="${FP_VIRTUAL_IMAGE:-$WYNBIO_ROOT/run/virtual-image.sock}"

bash scripts/setup-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DWYN_BUILD_DEMO=ON -DWYN_BUILD_TESTS=OFF -DWYN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
cmake --install "$build" >/dev/null

bin="$prefix/bin"

mkdir -p "$WYNBIO_ROOT"
if [[ ! -e "$WYNBIO_ROOT/registry.db" ]]; then
  echo "run: first run on $WYNBIO_ROOT: installing two virtual sensors"
  # The installation marks the service demand-start, as on Windows: a framework call finding it
  # stopped starts it again (the demo stops the service around a private pool's set-up).
  "$bin/wbiosrvc" install-sensor --virtual --count 2
  mkdir -p "$WYNBIO_ROOT/run"
  "$bin/wbiosrvc" install-sensor --libfprint || echo "run: no libfprint reader registered" >&2
fi
if ! "$bin/wbiosrvc" status >/dev/null 2>&1; then
  "$bin/wbiosrvc" start
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display; run it on a desktop, or as: xvfb-run -a -s \"-screen 0 1400x1000x24\" scripts/run.sh" >&2
  exit 1
fi
"$bin/wbiopad" &
exec "$bin/wynFingerPrint"
