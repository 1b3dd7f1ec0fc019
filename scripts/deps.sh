#!/usr/bin/env bash
# Installs the Debian packages Framekeep needs to build, run and test, when any is missing.
# Quick when everything is already there: it only asks dpkg.
set -euo pipefail
build=(build-essential cmake ninja-build clang-format pkg-config qt6-base-dev libxcb1-dev libxcb-keysyms1-dev
  libxcb-shm0-dev libjpeg62-turbo-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev
  libisal-dev liblz4-dev librsvg2-bin libsystemd-dev libwayland-dev libwayland-bin wayland-protocols
  nlohmann-json3-dev)
tests=(xvfb xauth openbox tint2 xdotool xclip imagemagick netpbm libtiff-tools libjpeg-turbo-progs
  clang libclang-rt-14-dev desktop-file-utils libglib2.0-bin x11-utils x11-apps alsa-utils libasound2 python3
  hyperfine time pngcheck xfwm4 xfconf xfce4-clipman dbus-daemon x11-xserver-utils
  xdg-desktop-portal python3-dbus python3-gi sway grim qt6-wayland wl-clipboard wtype)
# The package (scripts/package.sh) and its checks; xdg-utils is what the package recommends,
# there beforehand so that installing the package brings nothing else.
package=(dpkg-dev lintian appstream desktop-file-utils man-db xdg-utils)
want=("${build[@]}")
if [ "${1:-}" = "--tests" ]; then want+=("${tests[@]}" "${package[@]}"); fi
if [ "${1:-}" = "--package" ]; then want+=("${package[@]}"); fi
if [ "${1:-}" = "--run" ]; then
  want+=(xvfb xauth x11-utils openbox tint2 libasound2 libisal2 liblz4-1 libwayland-client0)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
