#!/usr/bin/env bash
# Fails when a source file includes a header of a folder at its own level or
# above: the include graph runs one way, from the program's start down to the
# foundations. Usage: check_include_layers.sh SOURCE_ROOT
set -euo pipefail
root=${1:?source root}

declare -A level=([core]=0 [errors]=1 [profile]=2 [crypto]=3 [db]=3 [runs]=4 [ui]=5 [app]=6 [admin]=7)

status=0
for folder in "${!level[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"${hit#*:*:}")
    [ "$target" = "$folder" ] && continue
    [ -z "${level[$target]+x}" ] && continue
    if ((level[$target] >= level[$folder])); then
      echo "upward include: ${file#"$root"/} includes $target/ (level ${level[$target]} >= ${level[$folder]})"
      status=1
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "$root/$folder" --include='*.h' --include='*.cpp' --include='*.c' || true)
done
exit $status
