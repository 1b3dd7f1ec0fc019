#!/usr/bin/env bash
# The Debian package as a user gets it, on this very machine (as root; CI runs it): builds
# it with scripts/package.sh, checks its files and dependencies, runs lintian, installs it
# with apt-get, validates the installed menu entries and metainfo, runs `fkeep` from the
# PATH with a private HOME (--version, --list, and the first start on Xvfb), removes it with
# apt-get, and checks that nothing is left: the machine's packages and its files outside
# that HOME are as they were before. Prints "N passed, N failed" at the end.
#   tests/package/check.sh [BUILD_DIR]   BUILD_DIR holds the e2e tools (default build/bin's)
set -euo pipefail
cd "$(dirname "$0")/../.."
tools="${1:-${FK_BUILD_DIR:-build}}/bin"
[ "$(id -u)" -eq 0 ] || { echo "check.sh installs a package: run it as root" >&2; exit 1; }
if dpkg-query -W -f='${db:Status-Abbrev}' framekeep 2>/dev/null | grep -q '^.i'; then
  echo "framekeep is installed on this machine already; this check installs and removes it," >&2
  echo "so it does not run here" >&2
  exit 1
fi

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAILED: $1" >&2; }
check() {  # check "what" command...: passes when the command succeeds
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
same() {  # same "what" expected actual
  if [ "$2" = "$3" ]; then
    pass "$1"
  else
    fail "$1"
    diff <(echo "$2") <(echo "$3") >&2 || true
  fi
}

work=$(mktemp -d)
installed=""
finish() {
  # An install that a failed step left behind goes again, whatever happened.
  if [ -n "$installed" ] && dpkg-query -W -f='${db:Status-Abbrev}' framekeep 2>/dev/null |
    grep -q '^.i'; then
    apt-get remove -y -q framekeep >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap finish EXIT

deb=$(FK_BUILD_DIR=build-pkg scripts/package.sh | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
same "package file name" "build-pkg/framekeep_${version}_${arch}.deb" "$deb"

# Its files: the install layout and Debian's own, nothing of the build tree.
sizes="16 22 24 32 48 64 128 256"
expected=$(
  {
    printf '%s\n' ./usr/bin/fkeep ./usr/bin/fkeep-config ./usr/lib/framekeep/FKeep \
      ./usr/lib/framekeep/fkeep-gui.so ./usr/lib/framekeep/config \
      ./usr/share/framekeep/help/FKeep.html \
      ./usr/share/applications/org.framekeep.Framekeep.desktop \
      ./usr/share/applications/org.framekeep.Framekeep.Config.desktop \
      ./usr/share/metainfo/org.framekeep.Framekeep.metainfo.xml \
      ./usr/share/man/man1/fkeep.1.gz ./usr/share/man/man1/fkeep-config.1.gz \
      ./usr/share/doc/framekeep/copyright ./usr/share/doc/framekeep/changelog.gz \
      ./usr/share/lintian/overrides/framekeep \
      ./usr/share/icons/hicolor/scalable/apps/framekeep.svg \
      ./usr/share/icons/hicolor/scalable/status/framekeep-started.svg \
      ./usr/share/icons/hicolor/scalable/status/framekeep-stopped.svg
    for s in $sizes; do
      printf '%s\n' "./usr/share/icons/hicolor/${s}x$s/apps/framekeep.png" \
        "./usr/share/icons/hicolor/${s}x$s/status/framekeep-started.png" \
        "./usr/share/icons/hicolor/${s}x$s/status/framekeep-stopped.png"
    done
  } | LC_ALL=C sort
)
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
same "package files" "$expected" "$contents"
same "launchers" "./usr/bin/fkeep -> ../lib/framekeep/FKeep
./usr/bin/fkeep-config -> ../lib/framekeep/config" \
  "$(dpkg-deb -c "$deb" | grep -- ' -> ' | awk '{print $6, $7, $8}')"
for s in $sizes; do
  png="$work/icon-$s.png"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/icons/hicolor/${s}x$s/apps/framekeep.png" >"$png"
  same "icon ${s}x$s" "$s $s" "$(identify -format '%w %h' "$png")"
done
# Its dependencies: the packages holding the libraries the programs name (found here through
# the loader's cache, not as dpkg-shlibdeps finds them), and Qt's platform plugin.
dpkg-deb -x "$deb" "$work/unpacked"
owners() {
  for program in "$work"/unpacked/usr/lib/framekeep/*; do
    objdump -p "$program" | awk '$1 == "NEEDED" {print $2}'
  done | LC_ALL=C sort -u | while read -r soname; do
    path=$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64|64bit/ {print $NF; exit}')
    dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
      dpkg -S "${path#/usr}" || echo "nobody: $soname"
  done | cut -d: -f1 | LC_ALL=C sort -u
}
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | LC_ALL=C sort)
same "run-time dependencies" "$({ owners; echo qt6-qpa-plugins; } | LC_ALL=C sort -u)" "$depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libxcb1 libxcb-shm0 libxcb-keysyms1 \
  libjpeg62-turbo; do
  check "depends on $lib" grep -qx "$lib" <<<"$depends"
done
check "no build path in the programs" \
  bash -c "! dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/lib/framekeep/FKeep ./usr/lib/framekeep/fkeep-gui.so ./usr/lib/framekeep/config | grep -aqF '$PWD'"
check "lintian reports no errors" lintian --fail-on error "$deb"

# What the machine holds before: its packages, and the files outside the user folders
# (dpkg's and apt's own records, logs and caches change with any install).
snapshot() {
  find /usr /etc /opt /srv /var/lib -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt \
    -o -path /var/lib/ucf \) -prune -o -print 2>/dev/null | LC_ALL=C sort
}
packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' | LC_ALL=C sort; }
packages >"$work/packages.before"
snapshot >"$work/files.before"

installed=yes
check "apt-get install ./$deb" apt-get install -y -q "./$deb"
packages >"$work/packages.installed"
same "nothing but framekeep installed" "ii  framekeep $version" \
  "$(comm -13 "$work/packages.before" "$work/packages.installed")"

for entry in /usr/share/applications/org.framekeep.Framekeep.desktop \
  /usr/share/applications/org.framekeep.Framekeep.Config.desktop; do
  check "desktop-file-validate $entry" desktop-file-validate "$entry"
done
check "appstreamcli validate" appstreamcli validate --no-net \
  /usr/share/metainfo/org.framekeep.Framekeep.metainfo.xml
check "manual page fkeep(1)" bash -c 'man -w fkeep | grep -qx /usr/share/man/man1/fkeep.1.gz'

# A user's first commands: a private HOME, nothing set up.
home="$work/home"
mkdir -m 0700 "$home" "$work/runtime"
as_user() {
  env -u XDG_CONFIG_HOME -u XDG_PICTURES_DIR -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE \
    -u FK_BACKEND HOME="$home" \
    XDG_RUNTIME_DIR="$work/runtime" "$@"
}
same "fkeep on the PATH" /usr/bin/fkeep "$(command -v fkeep)"
same "fkeep --version" "FKeep $version
Backend: x11 (no Wayland session (neither WAYLAND_DISPLAY nor XDG_SESSION_TYPE=wayland))" \
  "$(as_user fkeep --version)"
tab=$'\t'
pictures="$home/Pictures/Framekeep"
same "fkeep --list on a fresh account" \
  "1${tab}Full screen${tab}Ctrl+Shift+F9${tab}Full Screen${tab}file .png $pictures/
2${tab}Active window${tab}Ctrl+Shift+F10${tab}Top Window${tab}file .png $pictures/
3${tab}Rectangle${tab}Ctrl+Shift+F11${tab}Arbitrary Rectangle${tab}file .png $pictures/
4${tab}Full screen to clipboard${tab}Ctrl+Shift+F12${tab}Full Screen${tab}clipboard" \
  "$(as_user fkeep --list)"
check "the pictures folder made" test -d "$pictures"
check "first start on Xvfb (installed)" python3 tests/e2e/test_first_run.py --bin "$tools" \
  --installed

check "apt-get remove framekeep" apt-get remove -y -q framekeep
installed=""
same "packages as before" "$(cat "$work/packages.before")" "$(packages)"
same "files as before" "$(cat "$work/files.before")" "$(snapshot)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
