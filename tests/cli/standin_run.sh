#!/usr/bin/env bash
# A whole run of tovrin-cli against the stand-in service: every photo and video saved, with the
# private ones through the cookie, the summary line, the catalogue, and the usage reports
# received in order; then the album of what was saved.
#   [STANDIN_PORT=N] standin_run.sh TOVRIN_CLI TOVRIN_STANDIN
# A test build of tovrin-cli is pointed at the stand-in through its test hooks; a shipped one
# must have been built for the stand-in's address, which STANDIN_PORT then fixes.
set -euo pipefail
cli=$1
standin=$2
# shellcheck source-path=SCRIPTDIR source=../support/standin.sh
. "$(dirname "$0")/../support/standin.sh"

# 20 posts: 2 videos and 15 photos to save (3 of them private), 1 Flash post and 2 without media.
start_standin --port "${STANDIN_PORT:-0}" --home h1 --posts 20 --videos 2 --private 3 --flash 1 \
  --text 2 --cookie secret

printf 'secret' >"$work/cookie"
status=0
TOVRIN_TEST_SERVICE_BASE=$base TOVRIN_TEST_ANALYTICS_ENDPOINT=$base/collect \
  "$cli" --cookie-file "$work/cookie" --output "$work/saved" h1 \
  >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/stderr")"

saved=$(find "$work/saved/h1" -maxdepth 1 -type f ! -name '.*' | wc -l)
[ "$saved" -eq 17 ] || fail "$saved files saved, not 17"
grep -qx '저장 17, 건너뜀 1, 실패 0 ' "$work/stderr" || fail "no summary line: $(tail -n 3 "$work/stderr")"
for file in "$work/saved/h1"/*; do
  [ -s "$file" ] || fail "empty file $file"
done
# The home's catalogue, beside the media in its hidden folder, knows every file saved.
catalog=$work/saved/h1/.tovrin/catalog.sqlite
[ -f "$catalog" ] || fail "no catalogue"
if command -v sqlite3 >/dev/null; then
  known=$(sqlite3 "$catalog" "SELECT count(*) FROM current_files")
  [ "$known" -eq 17 ] || fail "$known files in the catalogue, not 17"
fi

# The start-up page view first, then the run's total, one report a post, and the completion.
reports=$(curl -sf "$base/collect/log") || fail "no collector log"
first=$(head -n 1 <<<"$reports")
last=$(tail -n 1 <<<"$reports")
[[ "$first" == *"t=pageview"* ]] || fail "first report: $first"
[[ "$last" == *"ea=complete"* ]] || fail "last report: $last"
[ "$(wc -l <<<"$reports")" -eq 21 ] || fail "$(wc -l <<<"$reports") reports, not 21"
# The album of what was saved, from the decoder installed beside the program: nothing fetched
# again, and a thumbnail for each of the 15 photos.
status=0
TOVRIN_TEST_SERVICE_BASE=$base TOVRIN_TEST_ANALYTICS_ENDPOINT=$base/collect \
  "$cli" --cookie-file "$work/cookie" --output "$work/saved" --skip-existing --album h1 \
  >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -eq 0 ] || fail "album run: exit status $status: $(cat "$work/stderr")"
grep -qx "앨범 페이지: $work/saved/h1/index.html " "$work/stderr" ||
  fail "no album line: $(tail -n 3 "$work/stderr")"
thumbs=$(find "$work/saved/h1/album/thumbs" -name '*.jpg' | wc -l)
[ "$thumbs" -eq 15 ] || fail "$thumbs thumbnails, not 15: $(cat "$work/stderr")"
echo "ok: 17 files, 21 reports, 15 thumbnails"
