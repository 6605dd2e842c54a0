#!/usr/bin/env bash
# run_examples.sh <examples build dir>
# Runs the three examples against a running service whose first unit is a virtual sensor
# (WYNBIO_ROOT names its root), touching the sensor for them with wbiosensor as a finger would.
set -euo pipefail
examples=$1
touch_sensor() { wbiosensor touch --unit 1 --finger "$1" >/dev/null; }

for _ in 1 2 3 4; do touch_sensor example-right-index; done
out=$("$examples/enroll_finger") || { echo "$out"; exit 1; }
echo "$out"
grep -q "^enrolled S-1-22-1-$(id -u) " <<<"$out"

touch_sensor example-right-index
touch_sensor example-right-index
out=$("$examples/identify_verify") || { echo "$out"; exit 1; }
echo "$out"
grep -q "^identified S-1-22-1-$(id -u), finger 2" <<<"$out"
grep -q "^verified S-1-22-1-$(id -u)" <<<"$out"

pool="{3F2A6C1D-8B4E-4A7F-9C21-5D6E7F801234}"
"$examples/private_pool" --create "$pool"
for _ in 1 2 3 4 5; do touch_sensor example-left-thumb; done
out=$("$examples/private_pool" "$pool") || { echo "$out"; exit 1; }
echo "$out"
template=$(sed -n 's/^enrolled \({[0-9A-F-]*}\)$/\1/p' <<<"$out")
[[ -n $template ]] && grep -q "^identified $template" <<<"$out"
echo "examples: enrolled, identified, verified and used a private pool"
