#!/usr/bin/env bash
# service_socket_activation_test.sh <bin dir>
# wbiosrvc started by its socket, as systemd's socket unit does (systemd-socket-activate passes
# the listening socket with LISTEN_FDS): the first client connection starts it, it serves the
# socket it was given and leaves the socket's file in place when it ends; its log lines carry
# journal priorities when standard error is the journal (JOURNAL_STREAM).
set -euo pipefail
bin=$1
command -v systemd-socket-activate >/dev/null || { echo "no systemd-socket-activate"; exit 77; }
work=$(mktemp -d)
activator=""
trap '[[ -n $activator ]] && kill "$activator" 2>/dev/null; rm -rf "$work"' EXIT
export WYNBIO_ROOT=$work/root
mkdir -p "$WYNBIO_ROOT/run"
"$bin/wbiosrvc" install-sensor --virtual >/dev/null
# Disabled for demand start: a client finding no service must not start one itself here.
"$bin/wbioreg" add 'HKLM\SYSTEM\CurrentControlSet\Services\WbioSrvc' -v Start -t REG_DWORD -d 4 -f >/dev/null

log=$work/journal
: >"$log"
JOURNAL_STREAM=$(stat -c '%d:%i' "$log") systemd-socket-activate -l "$WYNBIO_ROOT/run/wbiosrvc.sock" \
  -E WYNBIO_ROOT -E JOURNAL_STREAM "$bin/wbiosrvc" run 2>>"$log" &
activator=$!
for _ in $(seq 1 200); do [[ -S $WYNBIO_ROOT/run/wbiosrvc.sock ]] && break; sleep 0.05; done
[[ ! -e $WYNBIO_ROOT/run/wbiosrvc.pid ]] || { echo "the service ran before any connection"; exit 1; }

"$bin/wbio" units | grep -q "unit 1: " || { echo "wbio got no unit"; cat "$log"; exit 1; }
# systemd-socket-activate runs the service in its own place: same process.
[[ $(cat "$WYNBIO_ROOT/run/wbiosrvc.pid") == "$activator" ]] || {
  echo "the service answering is not the socket-activated one"
  exit 1
}
"$bin/wbiosrvc" status >/dev/null
grep -q '^<6>started on ' "$log" || { echo "no journal priority on the start line:"; cat "$log"; exit 1; }
if grep -qE '^[0-9]{4}-' "$log"; then
  echo "time-stamped lines in the journal (it stamps them itself):"
  cat "$log"
  exit 1
fi

kill "$activator"
wait "$activator" 2>/dev/null || true
activator=""
[[ -S $WYNBIO_ROOT/run/wbiosrvc.sock ]] || { echo "the service removed the socket it was given"; exit 1; }
[[ ! -e $WYNBIO_ROOT/run/wbiosrvc.pid ]] || { echo "the pid file outlived the service"; exit 1; }
echo "socket activation: started by the first connection, served it, logged to the journal"
