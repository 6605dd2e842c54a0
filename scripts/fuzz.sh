#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan+UBSan, in build/fuzz) and runs each one
# for FUZZ_SECONDS (default 60), FUZZ_JOBS of them (default 2) at a time, on a scratch copy of its
# seed corpus fuzz/corpus/<target>, so the checked-in corpus never grows. Fails on any crash,
# sanitizer report, broken property, time-out or leak; the input that did it is kept in
# build/fuzz/findings/<target>/ and printed in hexadecimal. Prints the executions of every target.
#   scripts/fuzz.sh [target...]   only these targets (default: every target)
#   scripts/fuzz.sh --seeds       rewrites fuzz/corpus with the seed generator, then stops
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build/fuzz
targets=(message_fuzz reply_fuzz text_fuzz config_name_fuzz ini_fuzz registry_fuzz sample_fuzz
  template_fuzz iso_record_fuzz export_file_fuzz)

# Reports go to each target's log (printed on failure), not to files.
# shellcheck source=scripts/sanitizer-env.sh
source scripts/sanitizer-env.sh

started=$(date +%s)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
echo "fuzz: built after $(($(date +%s) - started)) s"

if [[ ${1:-} == --seeds ]]; then
  rm -rf fuzz/corpus
  "$build/fuzz/make_corpus" fuzz/corpus
  echo "fuzz: seeds written to fuzz/corpus"
  exit 0
fi
if (($#)); then targets=("$@"); fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/wyn-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Runs one target; its exit status, executions and rate land in $scratch/<target>.result.
run_target() {
  local target=$1 corpus=$scratch/$1 findings=$PWD/$build/findings/$1 log=$scratch/$1.log rc=0
  rm -rf "$findings"
  mkdir -p "$findings"
  cp -r "fuzz/corpus/$target" "$corpus"
  (cd "$scratch" && "$OLDPWD/$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 \
     -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus") \
     >"$log" 2>&1 || rc=$?
  echo "$rc $(sed -n 's/^stat::number_of_executed_units: *//p' "$log")" \
    "$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")" >"$scratch/$target.result"
  if [[ $rc == 0 ]]; then rmdir "$findings" 2>/dev/null || true; fi
}

# FUZZ_JOBS targets at a time (default 2, one per core of CI's machine).
parallel=${FUZZ_JOBS:-2}
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_target "$target" &
done
wait

failed=()
echo "fuzz: ${seconds} s per target, ${parallel} at a time, done after $(($(date +%s) - started)) s"
for target in "${targets[@]}"; do
  read -r rc runs rate <"$scratch/$target.result" || rc=1
  printf '  %-18s %10s executions %7s/s  %s\n' "$target" "${runs:-?}" "${rate:-?}" \
    "$([[ $rc == 0 ]] && echo ok || echo "FAILED (exit $rc)")"
  if [[ $rc != 0 ]]; then failed+=("$target"); fi
done
for target in "${failed[@]}"; do
  echo "fuzz: $target failed; its log:"
  grep -v '^#[0-9]\|^INFO:\|NEW_FUNC' "$scratch/$target.log" | tail -n 80
  for input in "$PWD/$build/findings/$target"/*; do
    if [[ -f $input ]]; then
      echo "fuzz: input $(basename "$input"): $(od -An -tx1 -v "$input" | tr -d ' \n' | head -c 2000)"
    fi
  done
done
if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
