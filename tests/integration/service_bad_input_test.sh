#!/usr/bin/env bash
# service_bad_input_test.sh <bin dir>
# wbiosrvc given a root it cannot serve: each row prepares a root, runs `wbiosrvc run` (and
# `start`), and expects a non-zero exit, a message naming the path and the fix, and every file
# of the root as it was. Stale files a dead service left behind are the one case it recovers from.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'for r in "$work"/*/; do "$bin/wbiosrvc" --root "$r" stop >/dev/null 2>&1 || true; done;
      chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

# What the root holds: paths, types, modes and contents (socket inodes by identity). The log
# `start` writes, where the refusal is also recorded, is the one file allowed to appear.
snapshot() {
  (cd "$1" 2>/dev/null && find . -not -name wbiosrvc.log -printf '%p %y %m %i\n' | sort &&
    find . -type f -not -name wbiosrvc.log -exec md5sum {} + 2>/dev/null | sort) ||
    echo "unreadable"
}

fresh_root() {
  local root=$work/$1
  mkdir -p "$root"
  "$bin/wbiosrvc" --root "$root" install-sensor --virtual >/dev/null
  echo "$root"
}

# row <name> <root> <text expected in the message> [<second text>]
row() {
  local name=$1 root=$2 expect=$3 also=${4:-} before after out rc command
  before=$(snapshot "$root")
  for command in run start; do
    rc=0
    out=$(timeout 20 "$bin/wbiosrvc" --root "$root" "$command" 2>&1) || rc=$?
    after=$(snapshot "$root")
    if [[ $rc == 0 || $rc == 124 ]]; then
      echo "FAIL $name ($command): exit $rc: $out"
      failures=$((failures + 1))
    elif [[ $out != *"$expect"* || $out != *"$also"* ]]; then
      echo "FAIL $name ($command): the message lacks \"$expect\" / \"$also\": $out"
      failures=$((failures + 1))
    elif [[ $before != "$after" ]]; then
      echo "FAIL $name ($command): the root changed"
      diff <(echo "$before") <(echo "$after") || true
      failures=$((failures + 1))
    else
      echo "ok   $name ($command): $out"
    fi
  done
}

row missing_root "$work/missing" "$work/missing" "install-sensor"

root=$(fresh_root run_is_a_file)
rm -rf "$root/run" && echo keep >"$root/run"
row run_folder_is_a_file "$root" "$root/run" "move it away"

root=$(fresh_root socket_path_taken)
mkdir -p "$root/run" && echo keep >"$root/run/wbiosrvc.sock"
row socket_path_not_a_socket "$root" "$root/run/wbiosrvc.sock" "move it away"

root=$(fresh_root pid_file_symlink)
mkdir -p "$root/run" && echo keep >"$work/elsewhere" && ln -s "$work/elsewhere" "$root/run/wbiosrvc.pid"
row pid_file_is_a_symlink "$root" "$root/run/wbiosrvc.pid" "remove it"

if [[ $(id -u) != 0 ]]; then  # root reads any folder
  root=$(fresh_root unreadable_root)
  chmod 000 "$root"
  row unreadable_root "$root" "$root" "give it read and write access"
  chmod 755 "$root"
fi

# A second service on a root one already serves: refused, the first one untouched.
root=$(fresh_root second_service)
"$bin/wbiosrvc" --root "$root" start >/dev/null
pid_before=$(cat "$root/run/wbiosrvc.pid")
rc=0
out=$("$bin/wbiosrvc" --root "$root" run 2>&1) || rc=$?
if [[ $rc == 0 || $out != *"already running on $root (pid $pid_before)"* || $out != *"stop"* ]]; then
  echo "FAIL second_service: exit $rc: $out"
  failures=$((failures + 1))
elif [[ $(cat "$root/run/wbiosrvc.pid") != "$pid_before" || ! -S $root/run/wbiosrvc.sock ]] ||
  ! "$bin/wbiosrvc" --root "$root" status >/dev/null; then
  echo "FAIL second_service: the running service lost its pid file or socket"
  failures=$((failures + 1))
else
  echo "ok   second_service: $out"
fi
"$bin/wbiosrvc" --root "$root" stop >/dev/null

# Stale files of a service that died: a pid file nobody locks and a socket nobody listens on.
root=$(fresh_root stale_files)
mkdir -p "$root/run"
echo 999999 >"$root/run/wbiosrvc.pid"
python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$root/run/wbiosrvc.sock"
if "$bin/wbiosrvc" --root "$root" start >/dev/null && "$bin/wbiosrvc" --root "$root" status >/dev/null &&
  [[ $(cat "$root/run/wbiosrvc.pid") != 999999 ]]; then
  echo "ok   stale_files: the service starts in their place"
else
  echo "FAIL stale_files: the service did not start over stale files"
  failures=$((failures + 1))
fi
"$bin/wbiosrvc" --root "$root" stop >/dev/null || true

((failures == 0))
