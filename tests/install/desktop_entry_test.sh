#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed desktop
# entry with the desktop's own validator. A hint counts as a failure too: a
# second main category draws only a hint.
set -euo pipefail
cmake="${1:?usage: desktop_entry_test.sh CMAKE BUILD_FOLDER}"
build="${2:?usage: desktop_entry_test.sh CMAKE BUILD_FOLDER}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/com.morva.lanxi.desktop"
if ! out="$(desktop-file-validate "$entry" 2>&1)" || [ -n "$out" ]; then
  echo "desktop-file-validate $entry:"
  echo "$out"
  exit 1
fi
echo "valid: $entry"
