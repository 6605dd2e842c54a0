#!/usr/bin/env bash
# consumer_test.sh <build dir> <consumer project> <scratch dir> <c++ compiler> [<compile flags>
#                  [<link flags>]]
# The flags are the build's own (sanitizers among them), given to the application as well.
set -euo pipefail
build=$1 project=$2 work=$3 cxx=$4 cxxflags=${5:-} ldflags=${6:-}
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

cmake -S "$project" -B "$work/app" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >/dev/null
cmake --build "$work/app" >/dev/null
out=$("$work/app/consumer")
echo "$out"
[[ $out == "consumer: 1.4.0.0 {00000000-0000-0000-0000-000000000000}" ]]

# The shared library: its SONAME, and only the public API exported (nothing of the platform seam,
# of the library's internals or of SQLite, which it links in).
library=$(find "$work/prefix" -name 'libwynBiometrics.so.*.*' -print -quit)
if [[ -n $library ]]; then
  readelf -d "$library" | grep -q 'Library soname: \[libwynBiometrics.so.1\]'
  leaked=$(nm -DC --defined-only "$library" | cut -d' ' -f3- | grep -E '^(wyn::(platform|detail)::|sqlite3_)' || true)
  [[ -z $leaked ]] || { echo "exported beyond the public API:"; echo "$leaked"; exit 1; }
  echo "consumer: libwynBiometrics.so.1 exports only the public API"
fi

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib64/pkgconfig"
pkg-config --exists wynBiometrics
[[ $(pkg-config --modversion wynBiometrics) == 1.4.0.0 ]]
# shellcheck disable=SC2046
# (the prefix is not on the loader's path: the program says where the shared library is)
"$cxx" $cxxflags -o "$work/pc-consumer" "$project/main.cpp" $(pkg-config --cflags --libs wynBiometrics) \
  -Wl,-rpath,"$(pkg-config --variable=libdir wynBiometrics)" $ldflags
[[ $("$work/pc-consumer") == "$out" ]]
echo "consumer: find_package and pkg-config both work"

# The installed service: programs in bin, the client module in the lib folder's private module
# folder. The programs find their libraries and the module as installed (no LD_LIBRARY_PATH), and
# a framework call finding a demand-start service stopped starts it from there.
bin="$work/prefix/bin"
if [[ -x $bin/wbiosrvc ]]; then
  unset LD_LIBRARY_PATH
  export WYNBIO_ROOT="$work/root"
  mkdir -p "$WYNBIO_ROOT"
  # The installation registers the service demand-start.
  "$bin/wbiosrvc" install-sensor --virtual >/dev/null
  trap '"$bin/wbiosrvc" stop >/dev/null 2>&1 || true' EXIT
  "$bin/wbio" databases
  "$bin/wbiosrvc" status
  echo "consumer: the installed module starts the demand-start service"
  # A program of its own, outside the install, linked to the installed library.
  [[ $("$work/app/consumer" units) == "consumer: 0x00000000, 1 unit(s)" ]]
  echo "consumer: a program outside the install finds the installed module"
  "$bin/wbiosrvc" stop >/dev/null
  "$bin/wbioreg" add 'HKLM\SYSTEM\CurrentControlSet\Services\WbioSrvc' -v Start -t REG_DWORD -d 4 -f >/dev/null
  rc=0
  "$bin/wbio" databases >/dev/null 2>&1 || rc=$?
  [[ $rc == 3 ]] || { echo "disabled, yet wbio gave $rc instead of 3"; exit 1; }
fi
