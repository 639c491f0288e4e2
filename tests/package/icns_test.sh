#!/usr/bin/env bash
# The bundle's .icns holds every size Finder and the Dock draw, and the older types their masks,
# without which the icon's rounded corners come out black.
#   tests/package/icns_test.sh ICNS2PNG FILE
set -euo pipefail
listing=$("$1" -l "$2")
status=0
for element in "is32' 16x16" "s8mk' 16x16" "il32' 32x32" "l8mk' 32x32" "ih32' 48x48" \
               "h8mk' 48x48" "it32' 128x128" "t8mk' 128x128" "ic08' 256x256" \
               "ic09' 512x512" "ic10' 1024x1024"; do
  if ! grep -qF "'$element" <<<"$listing"; then
    echo "FAIL: no '$element in $2" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || echo "$listing" >&2
exit "$status"
