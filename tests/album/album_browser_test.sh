#!/usr/bin/env bash
# The album of a whole run against the stand-in service, looked at in headless Chromium.
#   album_browser_test.sh TOVRIN_CLI_TESTBUILD TOVRIN_STANDIN NODE
# Posts 20 days apart spread the home over a few years of month pages; the videos, the Flash
# post and the posts without media give those pages every kind of entry. Exits with the browser
# test's status, 77 (skipped) when Chromium or playwright-core is missing.
# TOVRIN_ALBUM_SCREENSHOTS, when set, is handed on for the pictures in docs/.
set -euo pipefail
cli=$1
standin=$2
node=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$standin" --port 0 --home h1 --posts 60 --videos 4 --private 0 --flash 1 --text 3 \
  --hours-apart 480 >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
base=""
for _ in $(seq 100); do
  base=$(head -n 1 "$work/standin.out")
  [ -n "$base" ] && break
  kill -0 "$standin_pid" 2>/dev/null || fail "the stand-in ended: $(cat "$work/standin.err")"
  sleep 0.1
done
[ -n "$base" ] || fail "the stand-in printed no address"

status=0
TOVRIN_TEST_SERVICE_BASE=$base TOVRIN_TEST_ANALYTICS_ENDPOINT=$base/collect \
  "$cli" --album --output "$work/saved" h1 >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/stderr")"
# The album is made from what is on disk; the service has nothing more to give it.
kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null || true
standin_pid=""

status=0
TOVRIN_ALBUM_HOME=$work/saved/h1 "$node" "$here/album_browser.e2e.mjs" || status=$?
exit "$status"
