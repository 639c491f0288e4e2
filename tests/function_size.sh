#!/usr/bin/env bash
# Every function of the programs' code fits on a screen: none longer than 80 lines (tables of
# data sit outside functions). Reads the build's compile commands, so it sees the code as the
# compiler does, less the precompiled headers, which are g++'s and which clang cannot read.
# Exits 77 (skipped) when clang-tidy is not installed.
#   function_size.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
[ -n "$tidy" ] || { echo "clang-tidy is not installed"; exit 77; }
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
python3 - "$build/compile_commands.json" "$commands/compile_commands.json" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    e["command"] = re.sub(r" -include \S*cmake_pch\.hxx| -Winvalid-pch", "", e["command"])
json.dump(entries, open(sys.argv[2], "w"))
PY
cd "$source"
# The macOS files are not compiled here, so the build has no commands for them.
mapfile -t files < <(ls src/*/*.cpp | grep -v '_mac\.cpp$')
config='{Checks: "-*,readability-function-size", CheckOptions: [{key: readability-function-size.LineThreshold, value: 80}]}'
report=$(printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 "$tidy" -p "$commands" --quiet \
  --config="$config" 2>/dev/null || true)
# A file clang could not read is no file checked.
if grep -q 'error:' <<<"$report"; then
  echo "clang-tidy could not read every file:"
  grep 'error:' <<<"$report" | sort -u
  exit 1
fi
long=$(grep 'exceeds recommended size' <<<"$report" | sort -u || true)
if [ -n "$long" ]; then
  echo "functions longer than 80 lines:"
  echo "$long"
  exit 1
fi
echo "${#files[@]} files, no function longer than 80 lines"
