#!/bin/sh
# Installs what the project needs to build, run and test on Debian 12.
# Only missing packages are installed, so a ready machine skips apt entirely.
set -eu

packages="cmake g++ make pkg-config qt6-base-dev libgl-dev libgtest-dev libbenchmark-dev
  xvfb libx11-dev libxtst-dev desktop-file-utils appstream dpkg-dev file
  clang libclang-rt-14-dev"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
echo "Installing:$missing"
$as_root apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
