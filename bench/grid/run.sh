#!/usr/bin/env bash
# grid-10k: prints BENCH lines for the image browser against a plain QListView
# in icon mode. Needs a built tree in $BUILD_DIR (default build/) and an X
# server (runs under xvfb-run when there is no DISPLAY).
set -euo pipefail
BUILD_DIR="$(realpath "${BUILD_DIR:-build}")"
exe="$BUILD_DIR/bin/bench_grid"
if [ ! -x "$exe" ]; then
  echo "grid-10k: $exe not built (cmake --build \"$BUILD_DIR\" --target bench_grid)" >&2
  exit 2
fi
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$exe"
fi
exec "$exe"
