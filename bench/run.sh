#!/usr/bin/env bash
# Runs every benchmark program built in the build folder given as $1.
set -euo pipefail
build="${1:?usage: bench/run.sh BUILD_FOLDER}"
here="$(cd "$(dirname "$0")" && pwd)"
status=0
for source in "$here"/*_bench.cpp; do
  name="$(basename "$source" .cpp)"
  program="$build/bench/$name"
  if [[ ! -x "$program" ]]; then
    echo "$name: not built (cmake --build $build --target benches)" >&2
    status=1
    continue
  fi
  echo "# $name"
  "$program" || status=$?
done
echo "# window_bench"; /usr/bin/python3 "$here/window_bench.py" "$build/lanxi" "$build/bench/bare_webview" || status=$?
echo "# page_bench"; /usr/bin/python3 "$here/page_bench.py" "$build/lanxi" || status=$?
echo "# watch_page_bench"; /usr/bin/python3 "$here/watch_page_bench.py" "$build/lanxi" || status=$?
exit "$status"
