# Sourced, not run: sets the sanitizers' run-time options so that any report fails the program
# that made it (halt on the first error, a non-zero exit code) and comes with a symbolized stack.
#   source scripts/sanitizer-env.sh [report folder]
# With a report folder, every report is also written there as <sanitizer>.<pid>, which catches
# reports of programs whose output nobody reads (the service a test starts in the background);
# scripts/test.sh fails when the folder holds any.
_wyn_sanitizers=$(cd "$(dirname "${BASH_SOURCE[0]}")/sanitizers" && pwd)
_wyn_reports=${1:-}
_wyn_symbolizer=$(command -v llvm-symbolizer || true)

_wyn_log() {
  if [[ -n $_wyn_reports ]]; then
    mkdir -p "$_wyn_reports"
    printf ':log_path=%s/%s' "$_wyn_reports" "$1"
  fi
}

ASAN_OPTIONS="halt_on_error=1:exitcode=1:detect_leaks=1"
ASAN_OPTIONS+=":check_initialization_order=1:strict_init_order=1"
ASAN_OPTIONS+=":symbolize=1:print_summary=1$(_wyn_log asan)"
LSAN_OPTIONS="suppressions=$_wyn_sanitizers/lsan.supp:print_suppressions=0"
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:symbolize=1$(_wyn_log ubsan)"
UBSAN_OPTIONS+=":suppressions=$_wyn_sanitizers/ubsan.supp"
TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:symbolize=1"
TSAN_OPTIONS+=":suppressions=$_wyn_sanitizers/tsan.supp:print_suppressions=0$(_wyn_log tsan)"
if [[ -n $_wyn_symbolizer ]]; then
  ASAN_OPTIONS+=":external_symbolizer_path=$_wyn_symbolizer"
  TSAN_OPTIONS+=":external_symbolizer_path=$_wyn_symbolizer"
  export ASAN_SYMBOLIZER_PATH=$_wyn_symbolizer
fi
export ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
unset _wyn_sanitizers _wyn_reports _wyn_symbolizer
unset -f _wyn_log
