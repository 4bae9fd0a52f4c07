#!/usr/bin/env bash
# Installs the build into a scratch directory and checks that both programs,
# the collation extension, the desktop entry and its icon land where a desktop
# and the package expect them, and that both programs answer --version without
# a display.
# Usage: check_install.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

status=0
for file in usr/bin/package-hold usr/bin/package-hold-admin usr/lib/package-hold/libmdydate.so \
  usr/share/applications/package-hold.desktop usr/share/icons/hicolor/scalable/apps/package-hold.svg \
  usr/share/icons/hicolor/64x64/apps/package-hold.png; do
  [ -e "$root/$file" ] || { echo "not installed: /$file" >&2; status=1; }
done
grep -qx 'Exec=package-hold' "$root/usr/share/applications/package-hold.desktop" || {
  echo "the desktop entry does not start package-hold" >&2
  status=1
}
grep -qx 'Icon=package-hold' "$root/usr/share/applications/package-hold.desktop" || {
  echo "the desktop entry does not name the installed icon" >&2
  status=1
}
for program in package-hold package-hold-admin; do
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" --version) || {
    echo "$program --version failed" >&2
    status=1
    continue
  }
  [[ "$version" =~ ^$program\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "$program --version: '$version'" >&2; status=1; }
done
exit "$status"
