#!/bin/sh
# Installs into a temporary prefix and validates what a desktop needs (and
# that Debian's own files stay out), then builds the Debian package and checks
# its contents and dependencies.
set -eu
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > /dev/null
share="$work/prefix/share"
test -x "$work/prefix/bin/smoothing-sketch"
test -f "$share/icons/hicolor/scalable/apps/smoothing-sketch.svg"
desktop-file-validate "$share/applications/smoothing-sketch.desktop"
appstreamcli validate --no-net "$share"/metainfo/*.metainfo.xml
for f in lintian doc/smoothing-sketch/changelog.Debian.gz; do
  test ! -e "$share/$f" || { echo "a plain install writes the Debian-only share/$f"; exit 1; }
done

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" > cpack.log) ||
  { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/*.deb)"
dpkg-deb -c "$deb" > "$work/files"
for f in usr/bin/smoothing-sketch usr/share/applications/smoothing-sketch.desktop \
         usr/share/icons/hicolor/scalable/apps/smoothing-sketch.svg \
         usr/share/man/man1/smoothing-sketch.1.gz usr/share/doc/smoothing-sketch/copyright \
         usr/share/doc/smoothing-sketch/changelog.gz \
         usr/share/doc/smoothing-sketch/changelog.Debian.gz \
         usr/share/lintian/overrides/smoothing-sketch; do
  grep -q "\./$f\$" "$work/files" || { echo "package lacks $f"; exit 1; }
done
sh "$(dirname "$0")/package_architecture.sh" "$deb"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
echo "$depends" | grep -q libqt6widgets6 || { echo "package does not depend on Qt Widgets"; exit 1; }
