#!/usr/bin/env bash
# The project's test command (CI runs exactly this). Installs what is needed, then runs, each
# stage in its own build folder:
#   dev         builds everything and runs every test (CTest)
#   asan-ubsan  the unit and integration labels under AddressSanitizer + UBSan
#   tsan        the integration label under ThreadSanitizer (asynchronous paths included)
#   fuzz        every libFuzzer target for FUZZ_SECONDS (default 60) on its seed corpus
#   windows     the library and its unit tests cross-compiled with MinGW-w64, run under Wine
#   packages    the Debian packages built, checked (lintian, systemd-analyze), installed, the
#               socket-activated service and the examples run against them, then purged
# Every stage runs even when an earlier one failed; the command exits non-zero when any failed,
# any sanitizer wrote a report or any fuzz target crashed. The time of each stage is printed at
# the end. WYN_TEST_STAGES (e.g. "dev fuzz") runs only the stages named.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=${WYN_TEST_STAGES:-dev asan-ubsan tsan fuzz windows packages}
started=$(date +%s)

bash scripts/setup-deps.sh

# A compiler cache speeds up repeated runs; each preset keeps its own objects apart anyway.
if command -v ccache >/dev/null && [[ -z ${CMAKE_CXX_COMPILER_LAUNCHER:-} ]]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  # Paths below the checkout are hashed relative to it, so another clone reuses the objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi

# Runs one sanitizer preset's tests with the reports also written to files, and fails when the
# tests fail or any program (a service started in the background among them) wrote a report.
sanitized_tests() {
  local preset=$1 labels=$2 reports=$PWD/build/$1/sanitizer-reports
  local rc=0
  rm -rf "$reports"
  (
    # shellcheck source=scripts/sanitizer-env.sh
    source scripts/sanitizer-env.sh "$reports" &&
      cmake --preset "$preset" &&
      cmake --build --preset "$preset" &&
      ctest --preset "$preset" -L "$labels" --output-on-failure --timeout 600
  ) || rc=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "$preset: sanitizer reports:"
    for report in "$reports"/*; do
      echo "---- $(basename "$report")"
      cat "$report"
    done
    rc=1
  fi
  return $rc
}

# A stage runs where "set -e" does not apply (its status is tested), hence the explicit chains.
stage_dev() {
  cmake --preset dev &&
    cmake --build --preset dev &&
    ctest --preset dev --output-on-failure --timeout 300
}
stage_asan-ubsan() { sanitized_tests asan-ubsan '^(unit|integration|engine)$'; }
stage_tsan() { sanitized_tests tsan '^(integration|engine)$'; }
stage_fuzz() { bash scripts/fuzz.sh; }
stage_windows() { bash scripts/test-windows.sh; }
stage_packages() { bash scripts/test-packages.sh; }

failed=()
times=()
for stage in $stages; do
  echo "==== $stage"
  begin=$(date +%s)
  rc=0
  "stage_$stage" || rc=$?
  seconds=$(($(date +%s) - begin))
  times+=("$(printf '%-11s %5d s  %s' "$stage" "$seconds" "$([[ $rc == 0 ]] && echo ok || echo FAILED)")")
  if [[ $rc != 0 ]]; then failed+=("$stage"); fi
done

echo "==== test.sh: $(($(date +%s) - started)) s in all (packages included)"
printf '  %s\n' "${times[@]}"
if ((${#failed[@]})); then
  echo "test.sh: FAILED: ${failed[*]}"
  exit 1
fi
