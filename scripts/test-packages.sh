#!/usr/bin/env bash
# The installable system, as a new user gets it: builds the Debian packages (Release, prefix
# /usr), checks them with lintian (no errors) and the systemd units with systemd-analyze,
# installs them (dpkg -i, apt-get -f install), starts the installed service under
# systemd-socket-activate on a temporary root and socket (no systemd as PID 1 needed), runs the
# examples, built against the installed package, and wbio against it; then purges the packages
# and checks that nothing of them is left. Needs root (or sudo): it installs on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/packages
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DWYN_BUILD_TESTS=OFF -DWYN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
mapfile -t debs < <(ls "$build"/*.deb)
echo "packages: ${debs[*]##*/}"

echo "---- lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"

work=$(mktemp -d /tmp/wyn-packages.XXXXXX)
chmod 0755 "$work"
activator=""
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
purged=""
cleanup() {
  if [[ -n $activator ]]; then kill "$activator" 2>/dev/null || true; fi
  if [[ -f $work/root/run/wbiosrvc.pid ]]; then
    kill "$(cat "$work/root/run/wbiosrvc.pid")" 2>/dev/null || true
  fi
  rm -rf "$work"
  # A failed run leaves nothing installed either.
  if [[ -z $purged ]]; then "${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

echo "---- install"
before=$(mktemp)
find /usr /etc /var/lib /lib -xdev 2>/dev/null | sort >"$before"
"${sudo_cmd[@]}" dpkg -i "${debs[@]}" || "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq

echo "---- systemd-analyze verify"
unitdir=$(dirname "$(dpkg -L wynbiometrics-service | grep '/wbiosrvc.socket$')")
systemd-analyze verify "$unitdir/wbiosrvc.socket" "$unitdir/wbiosrvc.service"

echo "---- the installed programs, without LD_LIBRARY_PATH"
unset LD_LIBRARY_PATH
for program in wbio wbiosrvc wbiosensor wbioreg; do
  "$program" --help >/dev/null
  dpkg -L wynbiometrics-service | grep -q "/man1/$program.1.gz"
done

echo "---- the service, socket-activated on $work/root"
export WYNBIO_ROOT=$work/root
mkdir -p "$WYNBIO_ROOT/run"
wbiosrvc install-sensor --virtual >/dev/null
# Disabled for demand start: only the socket may start the service here.
wbioreg add 'HKLM\SYSTEM\CurrentControlSet\Services\WbioSrvc' -v Start -t REG_DWORD -d 4 -f >/dev/null
systemd-socket-activate -l "$WYNBIO_ROOT/run/wbiosrvc.sock" -E WYNBIO_ROOT \
  "$(command -v wbiosrvc)" run 2>"$work/service.log" &
activator=$!
for _ in $(seq 1 200); do [[ -S $WYNBIO_ROOT/run/wbiosrvc.sock ]] && break; sleep 0.05; done
wbio units
wbiosrvc status

echo "---- the examples, built against the installed package"
cmake -S examples -B "$work/examples" -G Ninja >/dev/null
cmake --build "$work/examples" >/dev/null
bash examples/run_examples.sh "$work/examples"
grep -q 'started on' "$work/service.log" || { echo "the service's log:"; cat "$work/service.log"; exit 1; }
echo "the service's log:"
cat "$work/service.log"

echo "---- purge"
kill "$activator" 2>/dev/null || true
wait "$activator" 2>/dev/null || true
activator=""
wbiosrvc stop >/dev/null  # the service the private pool's set-up restarted, if it runs
"${sudo_cmd[@]}" dpkg --purge "${packages[@]}"
purged=yes
after=$(mktemp)
find /usr /etc /var/lib /lib -xdev 2>/dev/null | sort >"$after"
left=$(comm -13 "$before" "$after" | grep -Ei 'wyn|wbio|winbio' || true)
rm -f "$before" "$after"
if [[ -n $left ]]; then
  echo "left after the purge:"
  echo "$left"
  exit 1
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    echo "$package is still installed"
    exit 1
  fi
done
echo "packages: built, clean under lintian, installed, served, used and purged"
