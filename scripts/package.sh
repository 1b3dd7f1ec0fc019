#!/usr/bin/env bash
# Builds the Debian package framekeep_VERSION_ARCH.deb into the build folder (build-pkg/, or
# $FK_BUILD_DIR) from what `cmake --install --prefix /usr` lays out there, and nothing else:
# programs stripped, manual pages compressed, the copyright and changelog Debian asks for,
# run-time dependencies computed from the binaries (dpkg-shlibdeps) plus those loaded at run
# time. Install it with `sudo apt-get install ./build-pkg/framekeep_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
scripts/deps.sh --package
build="${FK_BUILD_DIR:-build-pkg}"
if [ ! -f "$build/build.ninja" ]; then
  # Debian's hardening flags, as a package built by Debian's own tools would have them.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -G Ninja -DFK_WERROR="${FK_WERROR:-OFF}" -DFK_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)" --target FKeep config icons

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
# The commit's time, so the same tree gives the same package.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
maintainer="Framekeep Developers <developers@framekeep.org>"
commit=$(git rev-parse --short HEAD 2>/dev/null || true)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root"
DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >/dev/null
# What plain strip leaves: the compiler's notes.
strip --remove-section=.comment --remove-section=.note "$root"/usr/lib/framekeep/*

doc="$root/usr/share/doc/framekeep"
mkdir -p "$doc"
install -m 0644 packaging/copyright "$doc/copyright"
{
  echo "framekeep ($version) unstable; urgency=medium"
  echo
  echo "  * Built from the Framekeep source tree${commit:+ at commit $commit}."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} >"$doc/changelog"
gzip -9n "$doc/changelog"
gzip -9n "$root"/usr/share/man/man1/*.1
install -D -m 0644 packaging/lintian-overrides "$root/usr/share/lintian/overrides/framekeep"

# Libraries the programs link, as Debian's package names with their versions.
mkdir -p "$work/src/debian"
printf 'Source: framekeep\n\nPackage: framekeep\nArchitecture: any\n' >"$work/src/debian/control"
# FKeep's GUI module (fkeep-gui.so) counts too: it holds the Qt half.
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O "$root/usr/lib/framekeep/FKeep" \
  "$root/usr/lib/framekeep/fkeep-gui.so" "$root/usr/lib/framekeep/config" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
size=$(du -sk --apparent-size "$root/usr" | cut -f1)
# Qt's xcb platform plugin is loaded at run time; ALSA (sounds) and xdg-open (help) only
# when used.
cat >"$root/DEBIAN/control" <<CONTROL
Package: framekeep
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $shlibs, qt6-qpa-plugins
Recommends: libasound2t64 | libasound2, xdg-utils
Section: graphics
Priority: optional
Description: hotkey-driven screen capture for the X11 desktop
 Framekeep sits in the notification area and binds global hotkeys to
 screen captures: the whole screen, the active window with or without its
 frame, a rectangle of fixed size placed with the mouse, or one dragged.
 Each capture goes to an automatically numbered file (PNG, BMP, JPEG,
 TIFF, TGA or PCX), to a file named in a dialog, or to the clipboard.
 .
 On the first start Ctrl+Shift+F9 captures the screen into the pictures
 folder; fkeep-config sets up the actions, and fkeep --list and
 fkeep --run NAME drive them from scripts.
CONTROL
chmod 0755 "$root" "$root/DEBIAN"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb="$build/framekeep_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb.tmp" >/dev/null
mv "$deb.tmp" "$deb"
echo "$deb"
