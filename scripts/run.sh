#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs the library's smoke program, which
# prints what it did (version, machine store, administrator probe, one framework call).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target wynsmoke
export WYNBIO_ROOT="${WYNBIO_ROOT:-$PWD/build/machine}"
exec build/dev/tools/wynsmoke/wynsmoke
