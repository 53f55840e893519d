#!/bin/sh
# Builds the Debian package and installs it with apt, or removes it again;
# as root, or through sudo.
#   sh scripts/install.sh          build and install
#   sh scripts/install.sh remove   uninstall
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
# Waits for another installer's dpkg lock instead of failing at once.
apt_get() { $as_root apt-get -o DPkg::Lock::Timeout=600 "$@"; }
case "${1:-install}" in
  install)
    deb="$(sh scripts/package.sh)"
    apt_get install -y "$deb"
    ;;
  remove) apt_get remove -y smoothing-sketch ;;
  *) echo "usage: $0 [install|remove]" >&2; exit 2 ;;
esac
