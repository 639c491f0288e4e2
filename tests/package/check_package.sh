#!/usr/bin/env bash
# Builds the Debian package for the stand-in service on a fixed loopback port, checks it as
# Debian's tools do, installs it on this machine, runs the installed tovrin-cli against the
# stand-in, checks that tovrin: links go to the desktop entry, and removes the package again.
# Needs root (or sudo) to install; CI's machine is throwaway.
#   tests/package/check_package.sh STANDIN_PROGRAM
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
standin=$(realpath "$1")
# The address the package is built for; the stand-in listens there during the run.
port=${TOVRIN_PACKAGE_TEST_PORT:-47813}
base=http://127.0.0.1:$port
build=$root/build-package-test
work=$(mktemp -d)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq tovrin >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

if dpkg-query -W -f='${Status}' tovrin 2>/dev/null | grep -q "install ok installed"; then
  fail "a tovrin package is installed already; remove it first (apt-get remove tovrin)"
fi

step "building the package for $base"
scripts/package --build-dir "$build" --service-base "$base" --analytics-endpoint "$base/collect" \
  >"$work/package.log" 2>&1 || { cat "$work/package.log" >&2; fail "the package did not build"; }
deb=$(ls "$build"/tovrin_*_*.deb)
# The package for the stand-in says so in its version; the program's own version has no suffix.
package_version=$(dpkg-deb -f "$deb" Version)
[[ "$package_version" == *+standin ]] ||
  fail "the package for the stand-in has version $package_version"
version=${package_version%+standin}
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "tovrin_${package_version}_${arch}.deb" ] ||
  fail "package name $(basename "$deb")"

step "lintian"
lintian --fail-on error "$deb" 2>&1 | tee "$work/lintian"

step "the desktop entry, the metainfo, the icon and the manual pages"
dpkg-deb -x "$deb" "$work/tree"
tree=$work/tree
for path in usr/bin/tovrin usr/bin/tovrin-cli usr/libexec/tovrin/tovrin-thumbnailer \
  usr/share/applications/tovrin.desktop \
  usr/share/metainfo/org.tovrin.Tovrin.metainfo.xml usr/share/icons/hicolor/scalable/apps/tovrin.svg \
  usr/share/icons/hicolor/16x16/apps/tovrin.png usr/share/icons/hicolor/256x256/apps/tovrin.png \
  usr/share/man/man1/tovrin.1.gz usr/share/man/man1/tovrin-cli.1.gz usr/share/doc/tovrin/copyright; do
  [ -e "$tree/$path" ] || fail "the package lacks /$path"
done
desktop-file-validate "$tree/usr/share/applications/tovrin.desktop"
grep -qx 'Icon=tovrin' "$tree/usr/share/applications/tovrin.desktop" || fail "no icon in the entry"
appstreamcli validate --no-net "$tree/usr/share/metainfo/org.tovrin.Tovrin.metainfo.xml"
grep -q "<release version=\"$version\"" "$tree/usr/share/metainfo/org.tovrin.Tovrin.metainfo.xml" ||
  fail "the metainfo has no release $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$tree/usr/share/doc/tovrin/copyright" || fail "the copyright file is not machine-readable"

step "the browser extension's zip"
zip=$build/tovrin-extension-$version.zip
[ -f "$zip" ] || fail "no $zip"
mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$zip")
python3 - "$work/zip" <<'PY' || fail "the extension's zip is not complete"
import json, os, sys
folder = sys.argv[1]
manifest = json.load(open(os.path.join(folder, "manifest.json"), encoding="utf-8"))
files = [manifest["background"]["service_worker"], *manifest["icons"].values(),
         *manifest["action"]["default_icon"].values()]
missing = [f for f in files if not os.path.isfile(os.path.join(folder, f))]
if missing:
    sys.exit(f"missing from the zip: {missing}")
PY

step "installing"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install"; }
installed=1
[ "$(command -v tovrin-cli)" = /usr/bin/tovrin-cli ] || fail "tovrin-cli is not on PATH"
/usr/bin/tovrin-cli --version | tee "$work/version"
grep -q "$version" "$work/version" || fail "--version does not say $version"
man -w tovrin-cli >/dev/null || fail "man finds no tovrin-cli page"
man -w tovrin >/dev/null || fail "man finds no tovrin page"

step "a run of the installed tovrin-cli against the stand-in on $base"
STANDIN_PORT=$port tests/cli/standin_run.sh /usr/bin/tovrin-cli "$standin"

step "tovrin: links"
# Asked as a user with no choices of their own, so that what counts is what the package registered.
mkdir "$work/home"
handler=$(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$work/home" \
  xdg-mime query default x-scheme-handler/tovrin)
[ "$handler" = tovrin.desktop ] || fail "xdg-mime names \"$handler\" for tovrin: links"

step "removing"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq tovrin >/dev/null
installed=0
[ ! -e /usr/bin/tovrin-cli ] || fail "/usr/bin/tovrin-cli is still there"
echo "ok: $(basename "$deb")"
