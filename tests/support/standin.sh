# Sourced by the test scripts that run against the stand-in service (bash, with set -euo
# pipefail). Gives them $work, a folder removed at exit together with the stand-in, and:
#   fail MESSAGE           ends the script as failed
#   start_standin ARGS...  starts the stand-in program $standin with ARGS, sets standin_pid and
#                          base (the address it prints first), and fails if it ends or says
#                          nothing within 10 s
#   stop_standin           ends it, once the test needs it no more
work=$(mktemp -d)
standin_pid=""
stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null || true
    standin_pid=""
  fi
  return 0
}
cleanup() {
  stop_standin
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

start_standin() {
  "$standin" "$@" >"$work/standin.out" 2>"$work/standin.err" &
  standin_pid=$!
  base=""
  for _ in $(seq 100); do
    base=$(head -n 1 "$work/standin.out")
    [ -n "$base" ] && return 0
    kill -0 "$standin_pid" 2>/dev/null || fail "the stand-in ended: $(cat "$work/standin.err")"
    sleep 0.1
  done
  fail "the stand-in printed no address"
}
