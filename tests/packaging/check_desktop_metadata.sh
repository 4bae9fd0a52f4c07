#!/usr/bin/env bash
# The desktop entry and the AppStream metadata as a desktop and a software
# centre read them, with the validators Debian ships (each skipped when it is
# not installed).
# Usage: check_desktop_metadata.sh PACKAGING_DIR
set -euo pipefail
dir=$1
status=0
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$dir/org.example.package_hold.desktop" || status=1
else
  echo "desktop-file-validate not installed: skipped"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --pedantic --no-net "$dir/org.example.package_hold.metainfo.xml" || status=1
else
  echo "appstreamcli not installed: skipped"
fi
exit "$status"
