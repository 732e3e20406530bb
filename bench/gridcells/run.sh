#!/usr/bin/env bash
# grid-cells-paint: prints a BENCH line for the search window's grid cells
# against the stock cells. Needs a built tree in $BUILD_DIR (default build/)
# and an X server (runs under xvfb-run when there is no DISPLAY).
set -euo pipefail
BUILD_DIR="$(realpath "${BUILD_DIR:-build}")"
exe="$BUILD_DIR/bin/bench_gridcells"
if [ ! -x "$exe" ]; then
  echo "grid-cells-paint: $exe not built (cmake --build \"$BUILD_DIR\" --target bench_gridcells)" >&2
  exit 2
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$exe"
fi
exec "$exe"
