#!/bin/sh
# The Debian package as a distribution takes it: two builds of the same
# commit in different directories are byte-identical, lintian finds no error
# or warning, the manual page renders without warnings, and the program is
# hardened (PIE, immediate binding). ARCHITECTURE cross-builds it.
#   sh tests/package/package_test.sh SOURCE_DIRECTORY [ARCHITECTURE]
set -eu
src="$1"
architecture="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$src" log -1 --format=%ct)"
fi
export SOURCE_DATE_EPOCH

build() {
  sh "$src/scripts/package.sh" "$work/$1" "$architecture" 2> "$work/$1.log" || { cat "$work/$1.log"; exit 1; }
}
first="$(build first)"
second="$(build second)"
cmp "$first" "$second" || { echo "two builds of one commit differ"; exit 1; }

sh "$src/tests/package/package_architecture.sh" "$first"
lintian --pedantic --fail-on error,warning "$first"

dpkg-deb -x "$first" "$work/unpacked"
man --warnings -l "$work/unpacked/usr/share/man/man1/smoothing-sketch.1.gz" > /dev/null 2> "$work/man.log"
if [ -s "$work/man.log" ]; then cat "$work/man.log"; exit 1; fi

program="$work/unpacked/usr/bin/smoothing-sketch"
readelf -h "$program" | grep -q "Type: *DYN" || { echo "not position-independent"; exit 1; }
readelf -d "$program" | grep -q "BIND_NOW" || { echo "not bound at load time"; exit 1; }
echo "$(basename "$first"): reproducible, lintian-clean, hardened"
