#!/usr/bin/env bash
# completion_test.sh <completion dir> <bin dir>
# The bash completion of wbio and wbiosrvc against the programs' real --help: what a user gets
# for each partial command line.
set -uo pipefail
completions=$1
PATH="$2:$PATH"
# shellcheck source=/dev/null
source "$completions/wbio"
# shellcheck source=/dev/null
source "$completions/wbiosrvc"
failures=0

# expect "<command line, the last word being completed>" <words expected, in order>
expect() {
  local line=$1
  shift
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "_${COMP_WORDS[0]}"
  local got="${COMPREPLY[*]}" want="$*"
  if [[ $got == "$want" ]]; then
    echo "ok   '$line' -> $got"
  else
    echo "FAIL '$line' -> '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

expect "wbiosrvc st" start stop status
expect "wbiosrvc --r" --root
expect "wbiosrvc install-sensor --" --help --virtual --count --libfprint --device --create
expect "wbio en" enroll
expect "wbio enroll --f" --finger
expect "wbio enroll --finger right-i" right-index
expect "wbio delete --finger a" all
expect "wbio verify --i" --identity
expect "wbio d" databases delete
((failures == 0))
