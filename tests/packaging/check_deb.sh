#!/usr/bin/env bash
# Makes the Debian package from the build and checks what dpkg and lintian
# see: no maintainer scripts (the extension is a plugin, not a library for
# ldconfig), the changelog's version is the package's, and no lintian error or
# warning at --pedantic (skipped when lintian is not installed).
# Usage: check_deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >/dev/null)
deb=$(echo "$out"/package-hold_*.deb)
status=0
control=$(dpkg-deb -e "$deb" "$out/control" && ls "$out/control")
for script in preinst postinst prerm postrm triggers; do
  grep -qx "$script" <<<"$control" && { echo "the package has a $script" >&2; status=1; }
done
version=$(dpkg-deb -f "$deb" Version)
first=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/package-hold/changelog.gz | zcat | head -1)
[[ "$first" == "package-hold ($version) "* ]] || { echo "the changelog starts '$first', the package is $version" >&2; status=1; }
if command -v lintian >/dev/null; then
  findings=$(lintian --pedantic -I "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
  [ -z "$findings" ] || { echo "$findings" >&2; status=1; }
else
  echo "lintian not installed: skipped"
fi
exit "$status"
