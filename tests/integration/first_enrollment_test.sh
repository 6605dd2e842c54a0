#!/bin/bash
# README's first enrollment from a shell, on the machine scripts/run.sh sets up: two virtual
# sensors and libfprint's virtual image reader (fed by the service with synthetic fingers), the
# same install-sensor calls, a real service on a temporary root, the real wbio and wbiosensor.
# Then what the pad does for "the waiting one": the touch goes to a unit that can match the
# finger, and both programs name the sensor that read it.
#   first_enrollment_test.sh BIN_DIR
set -u
bin=$1
root=$(mktemp -d /tmp/wbio-first.XXXXXX)
chmod 0755 "$root"
export WYNBIO_ROOT=$root
export FP_VIRTUAL_IMAGE=$root/run/virtual-image.sock
me="S-1-22-1-$(id -u)"
passed=0
failed=0

finish() {
  "$bin/wbiosrvc" stop >/dev/null 2>&1
  rm -rf "$root"
}
trap finish EXIT

check() {  # check NAME CONDITION-EXIT-CODE OUTPUT
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
    echo "$3" | sed 's/^/    /'
  fi
}
contains() {  # contains NAME TEXT OUTPUT
  grep -qF -- "$2" <<<"$3"
  check "$1: '$2'" $? "$3"
}

# scripts/run.sh's first run.
"$bin/wbiosrvc" install-sensor --virtual --count 2 >/dev/null || exit 1
mkdir -p "$root/run"
"$bin/wbiosrvc" install-sensor --libfprint >/dev/null || exit 1
"$bin/wbiosrvc" start >/dev/null || exit 1

# The unit numbers README sends the reader to.
units=$("$bin/wbio" units 2>&1)
contains "units" "unit 1: Virtual image device for debugging, system pool" "$units"
contains "units" "unit 2: Virtual fingerprint sensor, system pool, device ROOT\\WBIOVIRTUAL\\0000" "$units"
contains "units" "unit 3: Virtual fingerprint sensor, system pool, device ROOT\\WBIOVIRTUAL\\0001" "$units"
# README's line that reads the enrolling unit.
unit=$("$bin/wbio" units | tail -n 1 | cut -d: -f1 | cut -d' ' -f2)
[ "$unit" = 3 ]
check "the last unit listed is 3" $? "$units"

# The shell block, word for word with the unit read from the last line of wbio units.
"$bin/wbio" enroll --finger right-index-finger >"$root/enroll.out" 2>&1 &
enroll=$!
touches=""
for _ in 1 2 3 4; do
  touches+=$(timeout 20 "$bin/wbiosensor" touch --unit "$unit" --finger alice-right-index --wait)$'\n'
done
timeout 20 tail --pid=$enroll -f /dev/null
wait $enroll
check "enroll exits 0" $? "$(cat "$root/enroll.out")"
out=$(cat "$root/enroll.out")
contains "enroll" "enrolling right-index: touch sensor 3 (ROOT\\WBIOVIRTUAL\\0001) until it is complete" "$out"
contains "enroll" "enrolled $me right-index (new template)" "$out"
contains "touches" "unit 3 took the touch" "$touches"

timeout 20 "$bin/wbiosensor" touch --unit "$unit" --finger alice-right-index --wait >"$root/touch.out" 2>&1 &
out=$(timeout 20 "$bin/wbio" identify 2>&1)
check "identify exits 0" $? "$out"
contains "identify" "identified $me right-index on sensor 3 (ROOT\\WBIOVIRTUAL\\0001)" "$out"
wait

# identify_with WHERE: wbio identify waiting on every unit, then one touch of alice's finger on
# WHERE (a unit, or waiting as the pad's "the waiting one"); $touch and $out keep what each said.
identify_with() {
  "$bin/wbio" identify >"$root/identify.out" 2>&1 &
  local waiter=$!
  for _ in $(seq 1 500); do grep -q "touch any sensor" "$root/identify.out" && break; sleep 0.01; done
  touch=$(timeout 20 "$bin/wbiosensor" touch --unit "$1" --finger alice-right-index 2>&1)
  timeout 20 tail --pid=$waiter -f /dev/null
  wait $waiter
  code=$?
  out=$(cat "$root/identify.out")
}

# The waiting one: all three units wait; the finger's template is a virtual sensor's, so the
# touch goes to the lowest virtual sensor, not to the image reader (unit 1).
identify_with waiting
check "the waiting one matches" "$code" "$out"
contains "the waiting one" "unit 2 took the touch" "$touch"
contains "the waiting one" "identified $me right-index on sensor 2 (ROOT\\WBIOVIRTUAL\\0000)" "$out"

# The image reader cannot match a virtual sensor's print: both sides say so plainly.
identify_with 1
[ "$code" -eq 5 ]
check "unit 1 does not match (exit 5)" $? "$out"
contains "unit 1" "unit 1 took the touch" "$touch"
contains "unit 1" "unit 1 cannot match this finger" "$touch"
contains "unit 1" "(touch unit 2)" "$touch"
contains "unit 1" "wbio: sensor 1 (ROOT\\WBIOLIBFPRINT\\virtual_image_0): The biometric sample does not match" "$out"

# On the image reader the engine decides when the finger is covered: wbio enroll says how many
# good samples it still needs after each good one.
"$bin/wbio" --unit 1 enroll --finger left-thumb >"$root/enroll1.out" 2>&1 &
enroll=$!
for _ in $(seq 1 24); do
  sleep 0.2
  kill -0 $enroll 2>/dev/null || break
  timeout 10 "$bin/wbiosensor" touch --unit 1 --finger bob-left-thumb --wait >/dev/null 2>&1
done
timeout 20 tail --pid=$enroll -f /dev/null
wait $enroll
check "enroll on the image reader exits 0" $? "$(cat "$root/enroll1.out")"
out=$(cat "$root/enroll1.out")
contains "enroll on the image reader" "(about 5 good samples)" "$out"
contains "enroll on the image reader" ": good, 3 more needed, touch again" "$out"
contains "enroll on the image reader" "good, enough samples" "$out"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
