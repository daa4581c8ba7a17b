#!/usr/bin/env bash
# The programs carry no RPATH or RUNPATH, built or installed: started from a
# folder that holds a copy of one of their libraries, they still load the
# system's. Only the dynamic loader's trace runs, nothing of the programs.
set -euo pipefail
cmake="${1:?usage: no_rpath_test.sh CMAKE BUILD_FOLDER PROGRAM...}"
build="${2:?usage: no_rpath_test.sh CMAKE BUILD_FOLDER PROGRAM...}"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
installed="$(readlink -f "$work/prefix/bin/lanxi")"
failed=0

# The path the loader's trace gives for LIB, started from FOLDER.
traced() {
  (cd "$2" && LD_TRACE_LOADED_OBJECTS=1 "$1") | awk -v lib="$3" '$1 == lib { print $3 }'
}

for program in "$@" "$installed"; do
  program="$(readlink -f "$program")"
  if readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)'; then
    echo "FAIL: $program carries a library search path"
    failed=1
  fi
  lib=libbrotlidec.so.1
  system="$(traced "$program" / "$lib")"
  if [ -z "$system" ]; then
    echo "FAIL: $program does not load $lib"
    failed=1
    continue
  fi
  # A copy in the current folder, where an empty entry points, and where
  # "$$ORIGIN" and "$ORIGIN" would take the program's folder.
  plant="$work/plant"
  rm -rf "$plant"
  for folder in "$plant" "$plant/\$$(dirname "$program")"; do
    mkdir -p "$folder"
    cp "$system" "$folder/$lib"
  done
  beside=""
  if [ "$program" = "$installed" ]; then
    beside="$(dirname "$program")/$lib"
    cp "$system" "$beside"
  fi
  got="$(traced "$program" "$plant" "$lib")"
  [ -n "$beside" ] && rm -f "$beside"
  if [ "$got" != "$system" ]; then
    echo "FAIL: $program started in $plant loads $lib from $got, not $system"
    failed=1
  else
    echo "ok: $program loads $system"
  fi
done
exit "$failed"
