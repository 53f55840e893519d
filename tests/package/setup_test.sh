#!/bin/sh
# scripts/setup.sh on a PATH without apt or dpkg, as on a ready system of
# another kind, then with one command taken away: with no apt it must name
# what is missing and stop; with apt it must install only that, waiting for a
# held dpkg lock.
set -eu
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
make="$(command -v make)"

# $work/bin: links to every command on the PATH except apt's, dpkg's and the
# ones named.
links() {
  rm -rf "${work:?}/bin"
  mkdir "$work/bin"
  hidden=" $* "
  old_ifs="$IFS"
  IFS=:
  for dir in $PATH; do
    for file in "$dir"/*; do
      name="${file##*/}"
      case "$name" in apt* | dpkg*) continue ;; esac
      case "$hidden" in *" $name "*) continue ;; esac
      [ -x "$file" ] && [ ! -e "$work/bin/$name" ] && ln -s "$file" "$work/bin/$name"
    done
  done
  IFS="$old_ifs"
}

# An apt-get that logs its arguments and "installs" make; a sudo that only runs.
fake_apt() {
  cat > "$work/bin/apt-get" << END
#!/bin/sh
echo "\$*" >> "$work/apt.log"
case " \$* " in *" install "*) ln -s "$make" "$work/bin/make" ;; esac
END
  printf '#!/bin/sh\nexec "$@"\n' > "$work/bin/sudo"
  chmod +x "$work/bin/apt-get" "$work/bin/sudo"
}

# row NAME EXPECTED_EXIT [TEXT_EXPECTED_IN_ITS_MESSAGES]: runs setup.sh on $work/bin.
row() {
  rm -f "$work/apt.log"
  code=0
  PATH="$work/bin" sh "$src/scripts/setup.sh" run > "$work/out" 2>&1 || code=$?
  text="${3:-}"
  if [ "$code" -ne "$2" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$work/out"; }; then
    echo "FAILED $1: exit $code, expected $2${text:+ and \"$text\"}; it said:"
    cat "$work/out"
    failed=1
  fi
}

links
row "ready without apt or dpkg" 0
[ ! -s "$work/out" ] || { echo "FAILED ready without apt or dpkg: says something"; failed=1; }

links make
row "command missing, no apt" 1 "command make (Debian: make)"

links cmake
row "cmake missing, no apt: nothing can be probed" 1 "CMake package Qt6 6.4 or newer"
grep -qF "command cmake (Debian: cmake)" "$work/out" || { echo "FAILED: cmake not named"; failed=1; }

links c++ g++ clang++
row "no C++ compiler, no apt" 1 "a C++20 compiler"

links make
fake_apt
row "command missing, apt at hand" 0 "Installing: make"
grep -qE -- "^-o DPkg::Lock::Timeout=[1-9][0-9]* install .* make$" "$work/apt.log" ||
  { echo "FAILED: apt-get did not install make alone, waiting for the lock:"; cat "$work/apt.log"; failed=1; }

# An apt-cache that has no version of the packages named and one of every other.
fake_apt_cache() {
  cat > "$work/bin/apt-cache" << END
#!/bin/sh
[ "\$1" = policy ] || exit 1
for p in "\$@"; do
  [ "\$p" != policy ] || continue
  echo "\$p:"
  case " $* " in
    *" \$p "*) echo "  Candidate: (none)" ;;
    *) echo "  Candidate: 1.0-1" ;;
  esac
done
END
  chmod +x "$work/bin/apt-cache"
}

links make
fake_apt
fake_apt_cache make
row "command missing that the release does not offer" 1 "offers no make, which this needs"
! grep -q " install " "$work/apt.log" ||
  { echo "FAILED: apt-get asked to install what the release does not offer:"; cat "$work/apt.log"; failed=1; }

# Under other names (qemu-user for qemu-user-static) a package is not lacking; one
# with none is.
links cvt qemu-aarch64-static qemu-i386-static qemu-s390x-static qemu-aarch64 qemu-i386 qemu-s390x
fake_apt_cache xcvt qemu-user-static
lacks="$(PATH="$work/bin" sh "$src/scripts/setup.sh" --lacks test 2>&1)" || true
[ "$lacks" = xcvt ] || { echo "FAILED: --lacks test said \"$lacks\", not \"xcvt\""; failed=1; }

exit "$failed"
