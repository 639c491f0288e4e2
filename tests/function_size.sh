#!/usr/bin/env bash
# Every function of the programs' code fits on a screen: none longer than 80 lines (tables
# of data sit outside functions). Reads the build's compile commands, so it sees the code as the
# compiler does. Exits 77 (skipped) when clang-tidy is not installed.
#   function_size.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
[ -n "$tidy" ] || { echo "clang-tidy is not installed"; exit 77; }
cd "$source"
# The macOS files are not compiled here, so the build has no commands for them.
mapfile -t files < <(ls src/*/*.cpp | grep -v '_mac\.cpp$')
config='{Checks: "-*,readability-function-size", CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}'
long=$(printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" --quiet \
  --config="$config" 2>/dev/null | grep 'exceeds recommended size' | sort -u || true)
if [ -n "$long" ]; then
  echo "functions longer than 80 lines:"
  echo "$long"
  exit 1
fi
echo "${#files[@]} files, no function longer than 80 lines"
