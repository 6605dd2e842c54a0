#!/usr/bin/env bash
# run_examples.sh <examples build dir>
# Runs the three examples against a running service whose first unit is a virtual sensor
# (WYNBIO_ROOT names its root), touching the sensor for them with wbiosensor as a finger would:
# each finger is held on the sensor (--wait) until the example's operation takes it, one after
# the other, and every one must be taken.
set -euo pipefail
examples=$1
toucher=
# fingers KEY N: puts finger KEY on unit 1 N times, in the background.
fingers() {
  (for ((i = 0; i < $2; i++)); do
    wbiosensor touch --unit 1 --finger "$1" --wait >/dev/null || exit 1
  done) &
  toucher=$!
}
taken() { wait "$toucher" || { echo "examples: a finger was not taken" >&2; exit 1; }; }
trap '[[ -n $toucher ]] && kill "$toucher" 2>/dev/null || true' EXIT

fingers example-right-index 4
out=$("$examples/enroll_finger") || { echo "$out"; exit 1; }
echo "$out"
taken
grep -q "^enrolled S-1-22-1-$(id -u) " <<<"$out"

fingers example-right-index 2
out=$("$examples/identify_verify") || { echo "$out"; exit 1; }
echo "$out"
taken
grep -q "^identified S-1-22-1-$(id -u), finger 2" <<<"$out"
grep -q "^verified S-1-22-1-$(id -u)" <<<"$out"

pool="{3F2A6C1D-8B4E-4A7F-9C21-5D6E7F801234}"
"$examples/private_pool" --create "$pool"
fingers example-left-thumb 5
out=$("$examples/private_pool" "$pool") || { echo "$out"; exit 1; }
echo "$out"
taken
template=$(sed -n 's/^enrolled \({[0-9A-F-]*}\)$/\1/p' <<<"$out")
[[ -n $template ]] && grep -q "^identified $template" <<<"$out"
echo "examples: enrolled, identified, verified and used a private pool"
