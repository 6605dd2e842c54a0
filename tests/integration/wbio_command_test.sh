#!/bin/bash
# wbio against a running service on a temporary machine root: enroll, identify, list, verify,
# delete, capture, export and import, with the touches scripted on the virtual sensor, checking what a script
# relies on: the lines printed and the exit codes.
#   wbio_command_test.sh BIN_DIR
set -u
bin=$1
root=$(mktemp -d /tmp/wbio-command.XXXXXX)
chmod 0755 "$root"
export WYNBIO_ROOT=$root
me="S-1-22-1-$(id -u)"
passed=0
failed=0
service=""

finish() {
  if [ -n "$service" ]; then
    kill "$service" 2>/dev/null
    for _ in $(seq 1 500); do kill -0 "$service" 2>/dev/null || break; sleep 0.01; done
  fi
  rm -rf "$root"
}
trap finish EXIT

# expect NAME EXIT_CODE COMMAND...: runs the command, keeps its output in $out.
expect() {
  local name=$1 code=$2
  shift 2
  out=$("$@" 2>&1)
  local got=$?
  if [ "$got" -eq "$code" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name: exit $got, expected $code"
    echo "$out" | sed 's/^/    /'
  fi
}

# contains NAME TEXT: the last output holds TEXT.
contains() {
  if grep -qF -- "$2" <<<"$out"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1: no '$2' in"
    echo "$out" | sed 's/^/    /'
  fi
}

# fingers TOUCH...: puts the touches on unit 1 in the background, one after another, each held on
# the sensor until an operation takes it (a person touching on cue); taken NAME checks they were.
fingers() {
  (
    for touch in "$@"; do
      # shellcheck disable=SC2086
      "$bin/wbiosensor" touch --unit 1 --wait $touch || exit 1
    done
  ) &
  fingers_pid=$!
}
taken() {
  for _ in $(seq 1 500); do kill -0 "$fingers_pid" 2>/dev/null || break; sleep 0.01; done
  if kill -0 "$fingers_pid" 2>/dev/null; then
    kill "$fingers_pid" 2>/dev/null
    pkill -P "$fingers_pid" 2>/dev/null
  fi
  if wait "$fingers_pid"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1: a touch was not taken"
  fi
}

expect "no service" 3 "$bin/wbio" units
contains "no service" "not running"

"$bin/wbiosrvc" install-sensor --virtual >/dev/null || exit 1
"$bin/wbiosrvc" start >/dev/null || exit 1
service=$(cat "$root/run/wbiosrvc.pid")

expect "units" 0 "$bin/wbio" units
contains "units" "unit 1: "

fingers "--finger dave-right-index" "--bad too-fast" "--finger dave-right-index" \
        "--finger dave-right-index" "--finger dave-right-index"
expect "enroll" 0 "$bin/wbio" enroll --finger right-index
taken "enroll"
contains "enroll" "swipe 1: good, touch again"
contains "enroll" "swipe 2: rejected (too fast), touch again"
contains "enroll" "swipe 5: good, enough samples"
contains "enroll" "enrolled $me right-index (new template)"

fingers "--finger dave-right-index"
expect "identify" 0 "$bin/wbio" identify
taken "identify"
contains "identify" "identified $me right-index on sensor 1 (ROOT\\WBIOVIRTUAL\\0000)"

expect "list" 0 "$bin/wbio" list
contains "list" "$me right-index"

fingers "--finger dave-right-index"
expect "verify" 0 "$bin/wbio" verify --finger right-index
taken "verify"
fingers "--finger dave-left-thumb"
expect "verify another finger" 5 "$bin/wbio" verify --finger right-index
taken "verify another finger"

fingers "--finger erin-left-thumb"
expect "identify a stranger" 5 "$bin/wbio" identify
taken "identify a stranger"
contains "identify a stranger" "wbio: sensor 1 (ROOT\\WBIOVIRTUAL\\0000): The biometric sample does not match"

fingers "--finger dave-right-index"
expect "capture" 0 "$bin/wbio" capture --output "$root/sample.bmp"
taken "capture"
if [ "$(head -c 2 "$root/sample.bmp" 2>/dev/null)" = "BM" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAILED: capture: $root/sample.bmp is not a bitmap"
fi

expect "delete" 0 "$bin/wbio" delete --finger right-index
contains "delete" "deleted $me right-index on unit 1"
expect "delete again" 6 "$bin/wbio" delete --finger right-index
fingers "--finger dave-right-index"
expect "identify after delete" 5 "$bin/wbio" identify
taken "identify after delete"

# A private pool registered by hand, as an administrator's script would, seen after a restart.
pool="{6D1F0B57-3E2A-4C8B-9F10-2A7C5E4D3B21}"
db="HKLM\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc\\Databases\\$pool"
for value in "Attributes REG_DWORD 1" "AutoCreate REG_DWORD 1" "AutoName REG_DWORD 1" \
             "BiometricType REG_DWORD 8" "InitialSize REG_DWORD 32"; do
  # shellcheck disable=SC2086
  set -- $value
  "$bin/wbioreg" add "$db" /v "$1" /t "$2" /d "$3" /f >/dev/null || exit 1
done
for value in ConnectionString FilePath; do
  "$bin/wbioreg" add "$db" /v "$value" /t REG_SZ /d "" /f >/dev/null || exit 1
done
"$bin/wbioreg" add "$db" /v Format /t REG_SZ /d 00000000-0000-0000-0000-000000000000 /f >/dev/null
config="HKLM\\System\\CurrentControlSet\\Enum\\ROOT\\WBIOVIRTUAL\\0000\\Device Parameters\\WinBio\\Configurations\\1"
"$bin/wbioreg" add "$config" /v DatabaseId /t REG_SZ /d "${pool:1:36}" /f >/dev/null || exit 1
"$bin/wbioreg" add "$config" /v SensorMode /t REG_DWORD /d 1 /f >/dev/null || exit 1
"$bin/wbioreg" add "$config" /v SystemSensor /t REG_DWORD /d 0 /f >/dev/null || exit 1
expect "pool before the restart" 6 "$bin/wbio" --database "$pool" identify
"$bin/wbiosrvc" stop >/dev/null || exit 1
"$bin/wbiosrvc" start >/dev/null || exit 1
service=$(cat "$root/run/wbiosrvc.pid")
expect "databases" 0 "$bin/wbio" databases
contains "databases" "$pool"
fingers "--finger dave-left-ring" "--finger dave-left-ring" "--finger dave-left-ring" \
        "--finger dave-left-ring"
expect "enroll in the pool" 0 "$bin/wbio" --database "$pool" enroll --finger left-ring
taken "enroll in the pool"
template=$(grep -o '^enrolled {[0-9A-F-]*}' <<<"$out" | cut -d' ' -f2)
if [ -n "$template" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: no template GUID in: $out"; fi
fingers "--finger dave-left-ring"
expect "identify in the pool" 0 "$bin/wbio" --database "$pool" identify
taken "identify in the pool"
contains "identify in the pool" "identified $template left-ring"
expect "list in the pool" 0 "$bin/wbio" --database "$pool" list --identity "$template"
contains "list in the pool" "$template left-ring"
expect "pool identities are GUIDs" 2 "$bin/wbio" --database "$pool" list

# Export and import: the pool's templates in a passphrase-sealed file. The virtual sensor's
# digests are not engine templates: listed as skipped, not silently dropped.
system_db=$("$bin/wbio" databases | grep -v "$pool" | head -n 1 | cut -d' ' -f1)
printf 'correct horse battery\n' >"$root/pass"
printf 'wrong horse battery\n' >"$root/wrong"
printf 'short\n' >"$root/short"
export_file=$root/pool.wbx
expect "export needs a database" 2 "$bin/wbio" export --out "$export_file" --passphrase-file "$root/pass"
expect "export with a short passphrase" 1 "$bin/wbio" --database "$pool" export --out "$export_file" --passphrase-file "$root/short"
contains "export with a short passphrase" "at least 8 characters"
expect "export" 0 "$bin/wbio" export --database "$pool" --out "$export_file" --passphrase-file "$root/pass"
contains "export" "skipped 1 virtual sensor digest"
contains "export" "exported 0 template(s) to $export_file"
if [ "$(stat -c %a "$export_file" 2>/dev/null)" = "600" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: export: $export_file is not mode 0600"; fi
expect "import with a wrong passphrase" 1 "$bin/wbio" --database "$system_db" import --in "$export_file" --passphrase-file "$root/wrong"
contains "import with a wrong passphrase" "wrong passphrase; nothing imported"
head -c 100 "$export_file" >"$root/truncated.wbx"
expect "import of a truncated file" 1 "$bin/wbio" --database "$system_db" import --in "$root/truncated.wbx" --passphrase-file "$root/pass"
contains "import of a truncated file" "truncated"
cp "$export_file" "$root/flipped.wbx"
printf '\xff' | dd of="$root/flipped.wbx" bs=1 seek=92 conv=notrunc status=none
expect "import of an altered file" 1 "$bin/wbio" --database "$system_db" import --in "$root/flipped.wbx" --passphrase-file "$root/pass"
contains "import of an altered file" "damaged"
expect "import of an unknown pool" 6 "$bin/wbio" --database "{11111111-2222-3333-4444-555555555555}" import --in "$export_file" --passphrase-file "$root/pass"
expect "import" 0 "$bin/wbio" --database "$system_db" import --in "$export_file" --passphrase-fd 3 3<"$root/pass"
contains "import" "imported 0 template(s)"
expect "delete in the pool" 0 "$bin/wbio" --database "$pool" delete --finger all --identity "$template"
fingers "--finger dave-left-ring"
expect "the system pool does not know the pool's finger" 5 "$bin/wbio" identify
taken "the system pool does not know the pool's finger"

expect "unknown private pool" 6 "$bin/wbio" --database "{11111111-2222-3333-4444-555555555555}" identify
expect "bad finger name" 2 "$bin/wbio" enroll --finger right-toe
expect "bad identity" 2 "$bin/wbio" verify --identity nobody

# A service that dies while wbio waits for a finger: "service not running" (3), not a plain
# failure, although closing the session fails as well.
"$bin/wbio" identify >"$root/died.out" 2>&1 &
waiter=$!
sleep 0.5
kill -9 "$service"
for _ in $(seq 1 500); do kill -0 "$service" 2>/dev/null || break; sleep 0.01; done
service=""
wait "$waiter"
got=$?
out=$(cat "$root/died.out")
if [ "$got" -eq 3 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: service died during identify: exit $got, expected 3"; echo "$out" | sed 's/^/    /'; fi
contains "service died during identify" "not running"
said=$(grep -c "is not running" <<<"$out")
if [ "$said" -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: service died during identify: the failure said $said times"; echo "$out" | sed 's/^/    /'; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
