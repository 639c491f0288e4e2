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
# shellcheck source-path=SCRIPTDIR source=../support/standin.sh
. "$here/../support/standin.sh"

start_standin --port 0 --home h1 --posts 60 --videos 4 --private 0 --flash 1 --text 3 \
  --hours-apart 480

status=0
TOVRIN_TEST_SERVICE_BASE=$base TOVRIN_TEST_ANALYTICS_ENDPOINT=$base/collect \
  "$cli" --album --output "$work/saved" h1 >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/stderr")"
# The album is made from what is on disk; the service has nothing more to give it.
stop_standin

status=0
TOVRIN_ALBUM_HOME=$work/saved/h1 "$node" "$here/album_browser.e2e.mjs" || status=$?
exit "$status"
